/*
 * This file contains the bridge's bookkeeping: change detection with a
 * deadband, the point payload, the bounded outgoing queue and the set
 * messages.
 */
#include "tools/vesk-mqtt/bridge_state.h"

#include <math.h>

#include <iterator>

#include "tools/vesk/field_catalogue.h"
#include "tools/vesk/text.h"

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

void OutgoingQueue::PushFront(std::vector<Outgoing> items) {
    items_.insert(items_.begin(), std::make_move_iterator(items.begin()),
                  std::make_move_iterator(items.end()));
    while (items_.size() > limit_) {
        items_.pop_front();
        ++dropped_;
    }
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

WriteOutcome WritePointText(ACCID accid, HPT point, const std::string& value) {
    WriteOutcome out;
    int type = VeskType(accid, point);
    char as = cli::DefaultWrite(type);
    if (!as) {
        out.error = "a " + cli::TypeName(type) + " point takes no writes";
        return out;
    }
    cli::WriteValue parsed;
    std::string reason;
    if (!cli::ParseWriteValue(value, as, &parsed, &reason)) {
        out.error = "the value does not parse for a " + cli::TypeName(type) + " point: " + reason;
        return out;
    }
    out.sent = cli::SendWrite(accid, point, parsed, VESK_DEFAULT_VIEW);
    if (!out.sent) out.error = "the library refused the write";
    return out;
}

}  // namespace mqtt
}  // namespace vesk
