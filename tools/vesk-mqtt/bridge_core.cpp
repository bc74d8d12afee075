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
 * True when the reading differs from the one read before. */
bool BridgeCore::Check(Point& p, ACCID accid, bool force) {
    HPT hpt = VeskRecoveryPoint(recovery_, p.id);
    if (!hpt) return false;
    cli::Reading now = cli::ReadPoint(accid, hpt);
    std::string payload;
    if (p.history.Offer(now, config_.deadband, force, &payload)) {
        Publish(PointTopic(config_, p.name), payload, config_.retain);
    }
    return p.history.Saw(now);
}

void BridgeCore::Scan(bool all) {
    if (!VeskRecoveryIsUp(recovery_)) return;
    ACCID accid = VeskRecoveryAccess(recovery_);
    for (Point& p : points_) {
        if (p.published) Check(p, accid, all);
    }
}

bool BridgeCore::CheckReported(uintptr_t tagIndex) {
    if (tagIndex == 0 || tagIndex > 0xFFFF || !VeskRecoveryIsUp(recovery_)) return false;
    auto found = pointsOfTag_.find(static_cast<WORD>(tagIndex));
    if (found == pointsOfTag_.end()) return false;
    ACCID accid = VeskRecoveryAccess(recovery_);
    bool moved = false;
    for (size_t i : found->second) moved = Check(points_[i], accid, false) || moved;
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

void BridgeCore::Result(const std::string& point, bool ok, bool processed,
                        const std::string& error) {
    cli::JsonObject o;
    o.Text("point", point).Bool("ok", ok);
    if (ok) o.Bool("processed", processed);
    if (!error.empty()) o.Text("error", error);
    Publish(ResultTopic(config_, point), o.Str(), false);
}

void BridgeCore::ApplySet(const std::string& topic, const std::string& payload, bool oversized,
                          DWORD nowMs) {
    std::string name;
    if (!PointOfSetTopic(config_, topic, &name)) return; /* not ours */
    auto refuse = [&](const std::string& why) {
        Log("refused a set of " + name + ": " + why);
        Result(name, false, false, why);
    };
    if (oversized) {
        Log("refused a set of " + name + ": the message is larger than " +
            std::to_string(kMaxSetPayload) + " bytes");
        Result(name, false, false, "the message is too large");
        return;
    }
    if (!IsWritable(config_, name)) return refuse("the point is not writable");
    std::string valueText, reason;
    if (!ParseSetPayload(payload, &valueText, &reason)) return refuse(reason);
    Point* point = FindPoint(name);
    if (!point) {
        Point p;
        p.name = name;
        p.writable = true;
        p.id = VeskRecoveryAddPoint(recovery_, name.c_str(), VESK_RECOVERY_HANDLE_ONLY);
        if (p.id < 0) {
            Result(name, false, false, "the point does not resolve");
            return;
        }
        points_.push_back(p);
        point = &points_.back();
    }
    HPT hpt = VeskRecoveryPoint(recovery_, point->id);
    if (!VeskRecoveryIsUp(recovery_) || !hpt) {
        Result(name, false, false,
               VeskRecoveryIsUp(recovery_) ? "the point does not resolve" : "the runtime is down");
        return;
    }
    ACCID accid = VeskRecoveryAccess(recovery_);
    const cli::WriteResult w = cli::WritePoint(accid, hpt, 0, valueText, VESK_DEFAULT_VIEW);
    if (w.status != cli::WriteStatus::kSent) return refuse(w.error);
    bool processed = VeskRecoveryCommandSent(recovery_, 1, nowMs) != 0;
    Result(name, true, processed, processed ? "" : "the runtime did not process the write");
}

}  // namespace mqtt
}  // namespace vesk
