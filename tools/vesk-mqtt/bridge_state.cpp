/*
 * This file contains the bridge's bookkeeping: change detection with a
 * deadband, the point payload, the bounded outgoing queue and the set
 * messages.
 */
#include "tools/vesk-mqtt/bridge_state.h"

#include <math.h>

#include "tools/kit/field_catalogue.h"
#include "tools/kit/text.h"

namespace vesk {
namespace mqtt {

std::string PointPayload(const cli::Reading& r, uint64_t seq) {
    cli::JsonObject o;
    o.Raw("value", cli::ValueJson(r)).Text("type", cli::TypeName(r.type));
    o.Text("quality", cli::FormatQuality(r.quality));
    if (r.hasTime) {
        o.Text("time", cli::FormatFileTime(r.time));
    } else {
        o.Null("time");
    }
    o.Integer("seq", static_cast<long long>(seq));
    return o.Str();
}

bool PointHistory::Offer(const cli::Reading& now, double deadband, bool force,
                         std::string* payload) {
    bool publish = force || !have_;
    if (!publish) {
        const cli::Reading& was = last_;
        if (now.type != was.type || now.kind != was.kind || now.quality != was.quality ||
            now.text != was.text) {
            publish = true;
        } else if (now.kind == cli::Reading::kInteger) {
            publish = fabs(static_cast<double>(now.integer - was.integer)) > deadband ||
                      (deadband == 0 && now.integer != was.integer);
        } else if (now.kind == cli::Reading::kReal) {
            bool nanNow = now.real != now.real, nanWas = was.real != was.real;
            if (nanNow || nanWas) {
                publish = nanNow != nanWas;
            } else {
                publish =
                    fabs(now.real - was.real) > deadband || (deadband == 0 && now.real != was.real);
            }
        }
    }
    if (!publish) return false;
    last_ = now;
    have_ = true;
    *payload = PointPayload(now, ++seq_);
    return true;
}

void OutgoingQueue::Push(Outgoing item) {
    if (items_.size() >= limit_) {
        items_.pop_front();
        ++dropped_;
    }
    items_.push_back(std::move(item));
}

bool ParseSetPayload(const std::string& payload, std::string* value, std::string* reason) {
    if (payload.empty()) {
        *reason = "the message is empty";
        return false;
    }
    for (unsigned char c : payload) {
        if (c < 0x20 || c == 0x7F) {
            *reason = "the message holds a control character";
            return false;
        }
    }
    *value = payload;
    return true;
}

}  // namespace mqtt
}  // namespace vesk
