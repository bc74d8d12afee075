/*
 * This file contains the bridge's core: the published points, their reads
 * and publications, the set topic's writes, and the Sparkplug B edge node's
 * births, data, deaths and commands.
 */
#include "tools/vesk-mqtt/bridge_core.h"

#include <chrono>

#include "tools/kit/reading.h"
#include "tools/kit/write.h"

namespace vesk {
namespace mqtt {

BridgeCore::BridgeCore(const BridgeConfig& config) : config_(config) {
    if (config_.payload == PayloadKind::kSparkplug) {
        edge_.reset(new sparkplug::EdgeNode({config_.group, config_.node, config_.device}, {}));
    }
}

uint64_t BridgeCore::EpochMs() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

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
    if (!edge_) {
        Scan(false); /* the new points' first publication */
    } else if (birthed_) {
        Births(false); /* a DBIRTH with the new metrics */
    }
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
    /* Before an edge node's births nothing is noted: they read every point. */
    if (edge_ && (!deviceUp_ || p.metric == kNoMetric)) return false;
    HPT hpt = VeskRecoveryPoint(recovery_, p.id);
    if (!hpt) return false;
    cli::Reading now = cli::ReadPoint(accid, hpt);
    if (now.down || !VeskOK(accid)) {
        *gone = true;
        return false;
    }
    std::string payload;
    if (edge_) {
        if (p.history.Offer(now, config_.deadband, force, &payload)) {
            changes_.push_back({p.metric, now});
        }
        return p.history.Saw(now);
    }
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
        if (gone) break;
    }
    FlushData();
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
        if (gone) break;
    }
    FlushData();
    return moved || gone;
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
    if (!edge_) {
        PublishState();
    } else if (birthed_ && event == VESK_RECOVERY_DOWN) {
        DeviceDeath();
    } else if (birthed_) {
        Births(false);
    }
}

void BridgeCore::OnBrokerConnected() {
    brokerUp_ = true;
    if (edge_) {
        birthed_ = false;
        deviceUp_ = false;
        hostOnline_ = false;
        if (config_.primaryHost.empty()) {
            Births(true);
        } else {
            Log("waiting for the primary host " + config_.primaryHost + " to be online");
        }
        return;
    }
    PublishState();
    /* What the broker holds may be older than what went on here. */
    for (Point& p : points_) p.history.Forget();
    Scan(true);
}

void BridgeCore::OnBrokerLost() {
    brokerUp_ = false;
    birthed_ = false;
    deviceUp_ = false;
    hostOnline_ = false;
    changes_.clear();
}

std::vector<std::string> BridgeCore::Subscriptions() const {
    if (!edge_) return {SetFilter(config_)};
    std::vector<std::string> filters = {edge_->NodeCommandTopic(), edge_->DeviceCommandTopic()};
    if (!config_.primaryHost.empty()) filters.push_back(sparkplug::StateTopic(config_.primaryHost));
    return filters;
}

size_t BridgeCore::MaxMessage() const {
    return edge_ ? sparkplug::kMaxCommandPayload : kMaxSetPayload;
}

/* The retained "offline" of the state topic. */
Outgoing BridgeCore::OfflineState() const {
    Outgoing offline;
    offline.topic = StateTopic(config_);
    offline.payload = "offline";
    offline.retain = true;
    return offline;
}

Outgoing BridgeCore::WillForNextConnection() {
    if (!edge_) return OfflineState();
    std::lock_guard<std::mutex> lock(edgeMutex_);
    return edge_->WillForNextConnection(EpochMs());
}

Outgoing BridgeCore::LastMessage() {
    if (!edge_) return OfflineState();
    std::lock_guard<std::mutex> lock(edgeMutex_);
    return edge_->NodeDeath(EpochMs());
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

void BridgeCore::Receive(const SetRequest& request, DWORD nowMs, uint64_t epochMs) {
    if (!edge_) {
        ApplySet(request, nowMs, epochMs);
    } else if (!config_.primaryHost.empty() &&
               request.topic == sparkplug::StateTopic(config_.primaryHost)) {
        OnHostState(request);
    } else {
        ApplyCommand(request, nowMs, epochMs);
    }
}

/* NBIRTH (with `node`) and DBIRTH, every point read when the runtime is up.
 * The metrics are the published points in points_'s order; that list only
 * grows, so an alias keeps its point. Without `node` the DBIRTH alone, as
 * any message (the runtime is back, or new points were found). */
void BridgeCore::Births(bool node) {
    std::vector<std::string> names;
    edgePoint_.clear();
    for (size_t i = 0; i < points_.size(); ++i) {
        if (!points_[i].published) continue;
        points_[i].metric = edgePoint_.size();
        edgePoint_.push_back(i);
        names.push_back(points_[i].name);
    }
    changes_.clear();
    std::vector<cli::Reading> readings(names.size());
    bool up = VeskRecoveryIsUp(recovery_) != 0;
    if (up) {
        ACCID accid = VeskRecoveryAccess(recovery_);
        for (size_t i = 0; i < edgePoint_.size() && up; ++i) {
            Point& p = points_[edgePoint_[i]];
            HPT hpt = VeskRecoveryPoint(recovery_, p.id);
            if (!hpt) continue;
            readings[i] = cli::ReadPoint(accid, hpt);
            /* A read after which the access is not OK is no reading: the
             * device is born when the runtime is back. */
            if (!VeskOK(accid)) {
                up = false;
                break;
            }
            std::string payload;
            p.history.Forget();
            p.history.Offer(readings[i], config_.deadband, true, &payload);
            p.history.Saw(readings[i]);
        }
    }
    std::vector<Outgoing> births;
    {
        std::lock_guard<std::mutex> lock(edgeMutex_);
        if (names.size() > edge_->points().size()) {
            edge_->AddPoints(
                std::vector<std::string>(names.begin() + edge_->points().size(), names.end()));
        }
        uint64_t now = EpochMs();
        if (node) births.push_back(edge_->NodeBirth(now));
        if (up) births.push_back(edge_->DeviceBirth(readings, now));
    }
    deviceUp_ = up;
    if (node) {
        birthed_ = true;
        PublishBirths(births);
    } else if (up) {
        Publish(births[0].topic, births[0].payload, births[0].retain);
    }
}

/* The changes noted since the last DDATA, in one. */
void BridgeCore::FlushData() {
    if (!edge_ || changes_.empty()) return;
    Outgoing data;
    {
        std::lock_guard<std::mutex> lock(edgeMutex_);
        data = edge_->DeviceData(changes_, EpochMs());
    }
    changes_.clear();
    Publish(data.topic, data.payload, data.retain);
}

void BridgeCore::DeviceDeath() {
    if (!deviceUp_) return;
    changes_.clear();
    Outgoing death;
    {
        std::lock_guard<std::mutex> lock(edgeMutex_);
        death = edge_->DeviceDeath(EpochMs());
    }
    deviceUp_ = false;
    Publish(death.topic, death.payload, death.retain);
}

/* An NCMD's rebirth, or a DCMD's writes through the checks of a set: the
 * writable list, the value's fit to the point, never a retained or a stale
 * command. A refusal is logged; a write shows in the next DDATA. */
void BridgeCore::ApplyCommand(const SetRequest& request, DWORD nowMs, uint64_t epochMs) {
    if (request.oversized || request.retained) {
        Log(std::string("refused a command: ") +
            (request.retained ? "it is retained" : "the message is too large"));
        return;
    }
    sparkplug::Command command;
    std::string error;
    {
        std::lock_guard<std::mutex> lock(edgeMutex_);
        if (!edge_->ReadCommand(request.topic, request.payload, &command, &error)) {
            Log("refused a command: " + error);
            return;
        }
    }
    for (const std::string& reason : command.refused) Log("refused a command's metric: " + reason);
    if (command.rebirth) {
        Log("a rebirth was asked for");
        if (birthed_) Births(true);
    }
    if (command.writes.empty()) return;
    if (command.hasTimestamp && config_.setMaxAgeSeconds > 0 &&
        static_cast<long long>(epochMs) - static_cast<long long>(command.timestamp) >
            static_cast<long long>(config_.setMaxAgeSeconds * 1000)) {
        Log("refused a command's writes: it is older than set_max_age (" +
            cli::FormatReal(config_.setMaxAgeSeconds) + " s)");
        return;
    }
    for (const sparkplug::Write& write : command.writes) {
        if (write.point >= edgePoint_.size()) continue;
        Point& point = points_[edgePoint_[write.point]];
        const std::string& name = point.name;
        if (!IsWritable(config_, name)) {
            Log("refused a write of " + name + ": the point is not writable");
            continue;
        }
        HPT hpt = VeskRecoveryPoint(recovery_, point.id);
        if (!VeskRecoveryIsUp(recovery_) || !hpt) {
            Log("refused a write of " + name + ": " +
                (VeskRecoveryIsUp(recovery_) ? "the point does not resolve"
                                             : "the runtime is down"));
            continue;
        }
        const cli::WriteResult w =
            cli::WritePoint(VeskRecoveryAccess(recovery_), hpt, 0, write.value, VESK_DEFAULT_VIEW);
        if (w.status != cli::WriteStatus::kSent) {
            Log("refused a write of " + name + ": " + w.error);
            continue;
        }
        if (!VeskRecoveryCommandSent(recovery_, 1, nowMs)) {
            Log("the write of " + name + " was not processed by the runtime");
        }
    }
}

/* The primary host's STATE: births wait for it online, and it back online
 * after offline has them again. */
void BridgeCore::OnHostState(const SetRequest& request) {
    bool online = sparkplug::StateSaysOnline(request.payload);
    if (online == hostOnline_) return;
    hostOnline_ = online;
    Log("the primary host " + config_.primaryHost + " is " + (online ? "online" : "offline"));
    if (online && brokerUp_) Births(true);
}

}  // namespace mqtt
}  // namespace vesk
