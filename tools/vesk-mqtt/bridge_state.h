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

#include "tools/vesk/reading.h"
#include "vesk.h"

namespace vesk {
namespace mqtt {

/* The payload of vesk/<node>/<point>:
 * {"value":...,"type":"...","quality":"0x00C0","time":"...Z","seq":N} */
std::string PointPayload(const cli::Reading& reading, uint64_t seq);

/* What was last published of one point. */
class PointHistory {
public:
    /* True, with `payload` set and the sequence number advanced, when
     * `now` is to be published: always when `force` or nothing was
     * published yet; else when the type, kind, quality or text changed, or
     * a number moved by more than `deadband` (any move when it is 0). A
     * change of time alone is no change. */
    bool Offer(const cli::Reading& now, double deadband, bool force, std::string* payload);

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

/* The value text of a set message: the payload itself, the value as vesk
 * write takes it ("42.5", "on", "some text"). False with `reason` for an
 * empty payload or one with a zero byte or other control character. */
bool ParseSetPayload(const std::string& payload, std::string* value, std::string* reason);

struct WriteOutcome {
    int sent = 0;      /* the write's result: 1 sent, 0 refused */
    std::string error; /* why nothing was sent; empty when it was */
};

/* Writes `value` to the point with the write that suits its type (D, I, A
 * or M, as vesk write chooses), after parsing it for that write. */
WriteOutcome WritePointText(ACCID accid, HPT point, const std::string& value);

}  // namespace mqtt
}  // namespace vesk

#endif
