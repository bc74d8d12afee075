/*
 * This file contains the bridge's core: the published points, their reads
 * and publications, and the set topic's writes.
 */
#include "tools/vesk-mqtt/bridge_core.h"

#include "tools/kit/reading.h"
#include "tools/kit/write.h"

namespace vesk {
namespace mqtt {

bool BridgeCore::AddPublished(const std::string& name) {
    Point point;
    point.name = name;
    point.published = true;
    point.writable = IsWritable(config_, name);
    point.id = VeskRecoveryAddPoint(recovery_, name.c_str(), VESK_RECOVERY_ACTIVATE_AND_NOTIFY);
    if (point.id < 0 && VeskRecoveryIsUp(recovery_)) {
        Log("point " + name + " does not resolve; it is left out");
        return false;
    }
    points_.push_back(point);
    return true;
}

void BridgeCore::AddFromTags(const std::string& tagsText) {
    std::vector<std::string> known;
    for (const Point& p : points_) known.push_back(p.name);
    size_t added = 0;
    for (const std::string& name :
         PointsToPublish(config_, ParseTagList(tagsText), nullptr, nullptr, known)) {
        if (AddPublished(name)) ++added;
    }
    if (added == 0) return;
    Log("the tags file " + config_.tagsFile + " gave " + std::to_string(added) +
        " new points to publish");
    IndexPoints();
    Scan(false); /* the new points' first publication */
}

void BridgeCore::IndexPoints() {
    pointsOfTag_.clear();
    for (size_t i = 0; i < points_.size(); ++i) {
        if (!points_[i].published) continue;
        HPT hpt = VeskRecoveryPoint(recovery_, points_[i].id);
        if (hpt) pointsOfTag_[static_cast<WORD>(VeskGetTagIndex(hpt))].push_back(i);
    }
}

/* Reads the point and publishes it if it changed (always when `force`).
 * True when the reading differs from the one read before. A read after
 * which the access is not OK is no reading: the library gives fixed values
 * then, never the point's. An access that was not OK before it stays so,
 * so this one check after the reads covers both; a reading that found it
 * so already (`down`) needs no second. */
bool BridgeCore::Check(Point& p, ACCID accid, bool force, bool* gone) {
    HPT hpt = VeskRecoveryPoint(recovery_, p.id);
    if (!hpt) return false;
    cli::Reading now = cli::ReadPoint(accid, hpt);
    if (now.down || !VeskOK(accid)) {
        *gone = true;
        return false;
    }
    std::string payload;
    if (p.history.Offer(now, config_.deadband, force, &payload, session_)) {
        Publish(PointTopic(config_, p.name), payload, config_.retain);
    }
    return p.history.Saw(now);
}

void BridgeCore::Scan(bool all) {
    if (!VeskRecoveryIsUp(recovery_)) return;
    ACCID accid = VeskRecoveryAccess(recovery_);
    if (!VeskOK(accid)) return; /* gone; the recovery layer hears of it */
    bool gone = false;
    for (Point& p : points_) {
        if (p.published) Check(p, accid, all, &gone);
        if (gone) return;
    }
}

bool BridgeCore::CheckReported(uintptr_t tagIndex) {
    if (tagIndex == 0 || tagIndex > 0xFFFF || !VeskRecoveryIsUp(recovery_)) return false;
    auto found = pointsOfTag_.find(static_cast<WORD>(tagIndex));
    if (found == pointsOfTag_.end()) return false;
    /* No VeskOK first: under Wine each is a call into the runtime that
     * costs more than the reads and the payload together, and the check
     * after the first point's reads finds an access that is not OK (then
     * nothing is published, and no scan follows either). */
    ACCID accid = VeskRecoveryAccess(recovery_);
    bool moved = false, gone = false;
    for (size_t i : found->second) {
        moved = Check(points_[i], accid, false, &gone) || moved;
        if (gone) return true;
    }
    return moved;
}

void BridgeCore::OnRecovery(int event) {
    if (event == VESK_RECOVERY_DOWN) {
        Log("the runtime went down");
    } else {
        Log("the runtime is back; every point is published again");
        /* The handles are new, and the runtime may have renumbered its tags. */
        IndexPoints();
        for (Point& p : points_) p.history.Forget();
    }
    PublishState();
}

void BridgeCore::OnBrokerConnected() {
    PublishState();
    /* What the broker holds may be older than what went on here. */
    for (Point& p : points_) p.history.Forget();
    Scan(true);
}

void BridgeCore::PublishState() {
    Publish(StateTopic(config_), VeskRecoveryIsUp(recovery_) ? "online" : "runtime-down", true);
}

BridgeCore::Point* BridgeCore::FindPoint(const std::string& name) {
    for (Point& p : points_) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

void BridgeCore::Result(const SetRequest& request, const std::string& point,
                        const std::string& idJson, bool ok, bool processed,
                        const std::string& error) {
    cli::JsonObject o;
    o.Text("point", point);
    if (!idJson.empty()) o.Raw("id", idJson);
    o.Bool("ok", ok);
    if (ok) o.Bool("processed", processed);
    if (!error.empty()) o.Text("error", error);
    SetReply reply;
    reply.topic =
        request.responseTopic.empty() ? ResultTopic(config_, point) : request.responseTopic;
    reply.payload = o.Str();
    reply.correlation = request.correlation;
    PublishResult(reply);
}

void BridgeCore::ApplySet(const SetRequest& request, DWORD nowMs, uint64_t epochMs) {
    std::string name;
    if (!PointOfSetTopic(config_, request.topic, &name)) return; /* not ours */
    std::string idJson;
    auto refuse = [&](const std::string& why) {
        Log("refused a set of " + name + ": " + why);
        Result(request, name, idJson, false, false, why);
    };
    if (request.oversized) {
        Log("the set message of " + name + " is larger than " + std::to_string(kMaxSetPayload) +
            " bytes");
        return refuse("the message is too large");
    }
    SetCommand command;
    std::string reason;
    bool parsed = ParseSetPayload(request.payload, &command, &reason);
    idJson = command.idJson;
    /* A retained set is a command the broker stores and hands to every
     * later subscriber: applied, it would run again at each connection. */
    if (request.retained) return refuse("a retained set is never applied");
    if (!IsWritable(config_, name)) return refuse("the point is not writable");
    if (!parsed) return refuse(reason);
    if (command.hasTs && config_.setMaxAgeSeconds > 0 &&
        static_cast<long long>(epochMs) - command.tsMs >
            static_cast<long long>(config_.setMaxAgeSeconds * 1000)) {
        return refuse("the set is older than set_max_age (" +
                      cli::FormatReal(config_.setMaxAgeSeconds) + " s)");
    }
    Point* point = FindPoint(name);
    if (!point) {
        Point p;
        p.name = name;
        p.writable = true;
        p.id = VeskRecoveryAddPoint(recovery_, name.c_str(), VESK_RECOVERY_HANDLE_ONLY);
        if (p.id < 0) return refuse("the point does not resolve");
        points_.push_back(p);
        point = &points_.back();
    }
    HPT hpt = VeskRecoveryPoint(recovery_, point->id);
    if (!VeskRecoveryIsUp(recovery_) || !hpt) {
        return refuse(VeskRecoveryIsUp(recovery_) ? "the point does not resolve"
                                                  : "the runtime is down");
    }
    ACCID accid = VeskRecoveryAccess(recovery_);
    const cli::WriteResult w = cli::WritePoint(accid, hpt, 0, command.value, VESK_DEFAULT_VIEW);
    if (w.status != cli::WriteStatus::kSent) return refuse(w.error);
    bool processed = VeskRecoveryCommandSent(recovery_, 1, nowMs) != 0;
    Result(request, name, idJson, true, processed,
           processed ? "" : "the runtime did not process the write");
}

}  // namespace mqtt
}  // namespace vesk
