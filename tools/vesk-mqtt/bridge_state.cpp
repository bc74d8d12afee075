/*
 * This file contains the bridge's bookkeeping: change detection with a
 * deadband, the point payload, the bounded outgoing queue and the set
 * messages.
 */
#include "tools/vesk-mqtt/bridge_state.h"

#include <math.h>

#include <iterator>

#include "tools/kit/field_catalogue.h"
#include "tools/kit/json.h"
#include "tools/kit/text.h"

namespace vesk {
namespace mqtt {

// The key order follows the order of the calls, and "time" is written as null when the reading has
// none, so every payload carries the same seven keys.
std::string PointPayload(const cli::Reading& r, uint64_t session, uint64_t seq) {
    cli::JsonObject o;
    o.Raw("value", cli::ValueJson(r)).Text("type", cli::TypeName(r.type));
    o.Integer("quality", r.quality);
    if (r.hasTime) {
        o.Text("time", cli::FormatFileTime(r.time));
    } else {
        o.Null("time");
    }
    o.Integer("session", static_cast<long long>(session));
    o.Integer("seq", static_cast<long long>(seq));
    return o.Str();
}

bool PointHistory::Offer(const cli::Reading& now, double deadband, bool force, std::string* payload,
                         uint64_t session) {
    bool publish = force || !have_;
    if (!publish) {
        const cli::Reading& was = last_;
        // These differences ignore the deadband. Ruling out a change of kind here also lets the
        // branches below compare like with like.
        if (now.type != was.type || now.kind != was.kind || now.quality != was.quality ||
            now.text != was.text) {
            publish = true;
        } else if (now.kind == cli::Reading::kInteger) {
            // The limit is exclusive: with a deadband of 2, a move from 10 to 12 is held back and
            // one to 13 goes out.
            publish = fabs(static_cast<double>(now.integer - was.integer)) > deadband ||
                      (deadband == 0 && now.integer != was.integer);
        } else if (now.kind == cli::Reading::kReal) {
            // NaN is unequal even to itself, so a deadband of 0 would publish a steady NaN at each
            // offer, and with a larger one a change to or from NaN would go unnoticed. Only
            // entering or leaving NaN counts.
            bool nanNow = now.real != now.real, nanWas = was.real != was.real;
            if (nanNow || nanWas) {
                publish = nanNow != nanWas;
            } else {
                publish =
                    fabs(now.real - was.real) > deadband || (deadband == 0 && now.real != was.real);
            }
        }
    }
    // A reading held back leaves last_ and seq_ alone, so it makes no gap in the sequence.
    if (!publish) return false;
    last_ = now;
    // Forget clears only this flag; seq_ runs on, and the first payload carries 1.
    have_ = true;
    *payload = PointPayload(now, session, ++seq_);
    return true;
}

// The queue takes no lock itself; the bridge calls it under queueMutex_. limit_ is at least 1, so
// a full queue has an entry to drop.
void OutgoingQueue::Push(Outgoing item) {
    if (items_.size() >= limit_) {
        items_.pop_front();
        ++dropped_;
    }
    items_.push_back(std::move(item));
}

void OutgoingQueue::PushFront(std::vector<Outgoing> items) {
    // With a limit of 3, putting a, b, c before d, e gives five entries; a and b are then dropped
    // and counted, leaving c, d, e.
    items_.insert(items_.begin(), std::make_move_iterator(items.begin()),
                  std::make_move_iterator(items.end()));
    while (items_.size() > limit_) {
        items_.pop_front();
        ++dropped_;
    }
}

namespace {

bool HasControlCharacter(const std::string& text) {
    // Read as unsigned, since with a signed char the bytes of UTF-8 from 0x80 up would be negative
    // and pass for control characters.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

/* UTF-8 text into the code page's bytes, through the JSON reader that
 * `vesk serve` reads its strings with. */
bool FromUtf8(const std::string& text, std::string* out, std::string* reason) {
    // The text becomes one JSON string literal. Quotes and backslashes are escaped so that they
    // stay text: a"b is parsed as "a\"b".
    std::string literal = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') literal += '\\';
        literal += c;
    }
    literal += '"';
    cli::JsonValue value;
    std::string error;
    if (!cli::ParseJson(literal, &value, &error)) {
        *reason = "the message is not valid UTF-8";
        return false;
    }
    if (!value.representable) {
        *reason = "the text has characters outside the code page";
        return false;
    }
    *out = value.text;
    return true;
}

}  // namespace

bool ParseSetPayload(const std::string& payload, SetCommand* out, std::string* reason) {
    *out = SetCommand();
    if (payload.empty()) {
        *reason = "the message is empty";
        return false;
    }
    cli::JsonValue json;
    std::string error;
    size_t first = payload.find_first_not_of(" \t\r\n");
    // All of these must hold for the JSON form. A text such as {on, which starts like an object
    // but does not parse, falls through and is taken as the value itself.
    if (first != std::string::npos && payload[first] == '{' &&
        cli::ParseJson(payload, &json, &error) && json.type == cli::JsonValue::kObject) {
        // The id is read before the other checks, so a refusal further down can still be answered
        // with it.
        const cli::JsonValue* id = json.Find("id");
        if (id) {
            if (id->type == cli::JsonValue::kNumber) {
                out->idJson = id->numberText;
            } else if (id->type == cli::JsonValue::kString && id->representable &&
                       !HasControlCharacter(id->text)) {
                // Encoded again as JSON, quotes included, because idJson holds JSON and not bare
                // text.
                out->idJson = cli::JsonString(id->text);
            } else {
                *reason = "\"id\" is a string or a number";
                return false;
            }
        }
        for (const auto& member : json.members) {
            if (member.first != "value" && member.first != "id" && member.first != "ts") {
                *reason = "a set takes \"value\", \"id\" and \"ts\", not \"" +
                          cli::Printable(member.first) + "\"";
                return false;
            }
        }
        const cli::JsonValue* ts = json.Find("ts");
        if (ts) {
            long long ms;
            if (ts->type != cli::JsonValue::kNumber ||
                !cli::ParseBoundedInt(ts->numberText, 0, 253402300799999LL, &ms)) {
                *reason = "\"ts\" is a whole number of milliseconds since 1970";
                return false;
            }
            // A "ts" of 0 is accepted, so this flag, not tsMs, tells whether one was given.
            out->hasTs = true;
            out->tsMs = ms;
        }
        const cli::JsonValue* value = json.Find("value");
        if (!value) {
            *reason = "a set in JSON carries \"value\"";
            return false;
        }
        switch (value->type) {
            case cli::JsonValue::kString:
                if (!value->representable) {
                    *reason = "the text has characters outside the code page";
                    return false;
                }
                out->value = value->text;
                break;
            case cli::JsonValue::kNumber:
                out->value = value->numberText;
                break;
            case cli::JsonValue::kBool:
                // The same text a plain message of true or false would give.
                out->value = value->boolean ? "true" : "false";
                break;
            default:
                *reason = "a set's value is a string, a number or a bool";
                return false;
        }
        if (out->value.empty()) {
            *reason = "the value is empty";
            return false;
        }
    } else if (HasControlCharacter(payload)) {
        *reason = "the message holds a control character";
        return false;
    } else if (!FromUtf8(payload, &out->value, reason)) {
        return false;
    }
    // The JSON form has not been checked yet: an escape such as \n in {"value":"a\nb"} becomes a
    // real control character only once parsed.
    if (HasControlCharacter(out->value)) {
        *reason = "the message holds a control character";
        return false;
    }
    return true;
}

}  // namespace mqtt
}  // namespace vesk
