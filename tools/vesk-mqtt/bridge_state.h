/*
 * This file contains the interface of the bridge's bookkeeping between the
 * runtime and the broker: what was last published of each point and when a
 * reading counts as a change, the payload of a point's topic, the bounded
 * queue of what waits for the broker, and the parsing and applying of a
 * value that arrives on a point's set topic.
 */
#ifndef VESK_TOOLS_VESK_MQTT_BRIDGE_STATE_H
#define VESK_TOOLS_VESK_MQTT_BRIDGE_STATE_H

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "tools/kit/reading.h"
#include "vesk.h"

namespace vesk {
namespace mqtt {

/* The payload of vesk/<node>/<point>:
 * {"value":...,"type":"...","quality":192,"time":"...Z","session":S,"seq":N}
 * with the quality as its integer code. `session` tells one run of the
 * bridge from another (its start, in milliseconds since 1970), so a
 * subscriber sees a restart where seq starts again. */
std::string PointPayload(const cli::Reading& reading, uint64_t session, uint64_t seq);

/* What was last published of one point. */
class PointHistory {
public:
    /* True, with `payload` set and the sequence number advanced, when
     * `now` is to be published: always when `force` or nothing was
     * published yet; else when the type, kind, quality or text changed, or
     * a number moved by more than `deadband` (any move when it is 0). A
     * change of time alone is no change. */
    bool Offer(const cli::Reading& now, double deadband, bool force, std::string* payload,
               uint64_t session = 0);

    /* The next Offer publishes whatever it gets. */
    void Forget() { have_ = false; }

    /* Notes `now` as the latest reading: true when it differs in anything,
     * its time included, from the one noted before, or is the first. A
     * change report is confirmed so, whatever the deadband makes of it. */
    bool Saw(const cli::Reading& now) {
        bool moved = !haveSeen_ || now != seen_;
        seen_ = now;
        haveSeen_ = true;
        return moved;
    }

    uint64_t seq() const { return seq_; }

private:
    bool have_ = false;
    cli::Reading last_;
    bool haveSeen_ = false;
    cli::Reading seen_;
    uint64_t seq_ = 0;
};

struct Outgoing {
    std::string topic;
    std::string payload;
    bool retain = false;
    std::string correlation; /* MQTT 5 correlation data, for a set's result */
};

/* What waits for the broker, oldest first. A push into a full queue drops
 * the oldest entry and counts it. */
class OutgoingQueue {
public:
    explicit OutgoingQueue(size_t limit) : limit_(limit < 1 ? 1 : limit) {}
    void Push(Outgoing item);
    /* Puts `items` (oldest first) back before everything else, as a
     * broker that failed had not acknowledged them; past the limit the
     * oldest are dropped and counted, as with Push. */
    void PushFront(std::vector<Outgoing> items);
    bool Empty() const { return items_.empty(); }
    const Outgoing& Front() const { return items_.front(); }
    void Pop() { items_.pop_front(); }
    size_t Size() const { return items_.size(); }
    uint64_t Dropped() const { return dropped_; }

private:
    size_t limit_;
    std::deque<Outgoing> items_;
    uint64_t dropped_ = 0;
};

/* The largest set message the bridge reads; a larger one is refused. */
constexpr size_t kMaxSetPayload = 1024;

/* What a set message asks. */
struct SetCommand {
    std::string value;  /* the value text as vesk write takes it, in the code page */
    std::string idJson; /* the JSON form's "id" as JSON, for the result; empty: none */
    bool hasTs = false;
    long long tsMs = 0; /* the JSON form's "ts": when it was sent, ms since 1970 */
};

/* Parses a set message. A payload that is a JSON object is the JSON form
 * {"value": V, "id": I, "ts": T}: V a string, a number (as written) or a
 * bool, I a string or a number, T a whole number of milliseconds since
 * 1970; only "value" is needed. Any other payload is the value text itself
 * ("42.5", "on", "some text"); a text that is itself such an object is sent
 * as the value of one. Text comes as UTF-8 and is turned into the runtime's
 * code page. False with `reason`, the id kept when it was read, for an
 * empty payload, invalid UTF-8, a character the code page lacks, a control
 * character, or a JSON form with another key or a value of another kind. */
bool ParseSetPayload(const std::string& payload, SetCommand* out, std::string* reason);

}  // namespace mqtt
}  // namespace vesk

#endif
