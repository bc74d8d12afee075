/*
 * This file contains the subcommands of vesk. They use VESK.dll through its
 * public header only, as any client program would: one access per run, a
 * handle per point, the typed reads and writes, activation for a watch.
 */
#include "tools/vesk/commands.h"

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/kit/field_catalogue.h"
#include "tools/kit/names.h"
#include "tools/kit/reading.h"
#include "tools/kit/text.h"
#include "tools/kit/write.h"
#include "vesk_recovery.h"

#ifndef VESK_CLI_VERSION
#error "the build defines VESK_CLI_VERSION, the project's version"
#endif

namespace vesk {
namespace cli {

// Carries out one command line from parsing to exit code. Main parses the arguments and Run picks
// the handler; the handlers that need the runtime open an Access, resolve the names to handles
// through OpenAndResolve, act, and report through the shared Context. The reconnecting watch
// differs, as the recovery layer owns its access and handles. Results go to `out` and errors to
// `err`, as text or JSON. Calls can return plain-looking results after the runtime went down, so
// VeskOK or the processed mark is checked before success is reported.
const char kVeskVersion[] = VESK_CLI_VERSION;

namespace {

/* Re-reads of a changed point before its change is shown. */
constexpr int kSettleReads = 5;

const char kNotAvailable[] =
    "runtime not available (no access could be opened; is the runtime running?)";
const char kNotOk[] = "runtime not OK (the runtime's database went down)";
const char kNotProcessed[] =
    "not processed (the command was sent, but the runtime did not mark it processed; "
    "did it restart?)";
const char kRefusedByTheRuntime[] =
    "refused by the runtime (the command was sent and the connection works, but the runtime "
    "did not process it)";

// Holds references only, so it must not outlive the arguments of Run, on whose stack it is made.
// Every handler gets it as const, yet can still write to the streams through it.
struct Context {
    const Invocation& invocation;
    Platform& platform;
    std::ostream& out;
    std::ostream& err;

    /* With --json an error is a JSON object on a line of its own, too. */
    void Error(const std::string& reason) const {
        if (invocation.json) {
            err << JsonObject()
                       .Text("command", CommandName(invocation.command))
                       .Text("error", reason)
                       .Str()
                << "\n";
            return;
        }
        err << "vesk " << CommandName(invocation.command) << ": " << reason << "\n";
    }
    void PointError(const std::string& point, const std::string& reason) const {
        if (invocation.json) {
            err << JsonObject()
                       .Text("command", CommandName(invocation.command))
                       .Text("point", point)
                       .Text("error", reason)
                       .Str()
                << "\n";
            return;
        }
        err << "vesk " << CommandName(invocation.command) << ": " << point << ": " << reason
            << "\n";
    }
    // Flushed line by line so that a program reading a watch through a pipe gets each reading when
    // it happens and not when a buffer fills.
    void Line(const std::string& text) const { out << text << "\n" << std::flush; }
};

/* One access for the length of a command; the shutdown frees its handles.
 * When none could be opened, the library's reason is kept. */
class Access {
public:
    // The members are initialised in the order of their declaration, accid_ before failure_. The
    // reason is thus read right after VeskInit, before another library call can replace it.
    explicit Access(Platform& platform)
        : accid_(VeskInit(platform.ClientWindow(), 0)),
          failure_(accid_ ? 0 : platform.LastError()) {}
    ~Access() {
        if (accid_) VeskShutdown(accid_);
    }
    // A copy would shut the same access down twice, so copying is ruled out.
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    ACCID get() const { return accid_; }
    // Has a meaning only when get() is 0; for an opened access it is 0.
    unsigned long failure() const { return failure_; }

private:
    ACCID accid_;
    unsigned long failure_;
};

/* Why no access could be opened, from the reason the library gave. */
std::string WhyNotOpened(unsigned long failure) {
    switch (failure) {
        case VESK_ERROR_NOT_READY:
            return "the library did not start in this process (no window class or messages)";
        case VESK_ERROR_LOCK_TIMEOUT:
            return "no access could be opened: another process held the library's machine-wide "
                   "lock for " +
                   std::to_string(VESK_LOCK_WAIT_MS / 1000) + " s";
        case VESK_ERROR_LOCK_UNUSABLE:
            return "no access could be opened: the library's machine-wide lock cannot be had "
                   "(its name is taken by another object)";
        case VESK_ERROR_HEAP_LIBRARY:
            return "no access could be opened: the heap library did not start";
        case VESK_ERROR_ATTACH:
            return "no access could be opened: the runtime refused a connection (too many "
                   "clients?)";
        case VESK_ERROR_NO_MEMORY:
            return "no access could be opened: the heap library is out of memory";
        case VESK_ERROR_WINDOW:
            return "no access could be opened: the library's hidden window was not created";
        case VESK_ERROR_REGISTRATION:
            return "no access could be opened: the runtime refused the not-OK registration";
        default:
            // A reason without a text of its own, 0 included, falls back to the general message
            // that asks whether the runtime is running.
            return kNotAvailable;
    }
}

/* Why a sent command came back unprocessed. The block carries no reason:
 * when the connection still works (VeskOK, and the point activates) the
 * runtime refused this command; otherwise it went away under it. */
const char* WhyNotProcessed(ACCID accid, HPT point) {
    // The activation is tried only if VeskOK already holds. It serves as a probe that needs the
    // runtime to answer for this very point.
    const bool alive = VeskOK(accid) && VeskHandleActivate(accid, point) != 0;
    if (!alive) return kNotProcessed;
    // Undoes the probe, as the point was activated only to test the connection.
    VeskHandleDeactivate(accid, point);
    return kRefusedByTheRuntime;
}

// The two failures are kept apart because an unresolved name concerns that name alone and the
// caller may go on, while a runtime that is not OK ends the whole command.
enum class Resolution { kResolved, kUnresolved, kNotOk };

Resolution Resolve(const Context& ctx, ACCID accid, const std::string& name, HPT* point) {
    std::string why;
    *point = ResolvePoint(accid, name, &why);
    if (*point) return Resolution::kResolved;
    // Keeps the error line readable: an empty name is shown as a pair of quotes, and one over
    // kMaxPointName is cut to its first 40 characters with dots after them.
    const std::string shown = name.empty()                  ? "''"
                              : name.size() > kMaxPointName ? name.substr(0, 40) + "..."
                                                            : name;
    // A null handle without a reason is taken to mean that the runtime went down during the call
    // and that the name itself is not at fault.
    if (why.empty()) {
        ctx.PointError(shown, kNotOk);
        return Resolution::kNotOk;
    }
    ctx.PointError(shown, why);
    return Resolution::kUnresolved;
}

/* Opens the access and resolves every point; prints the errors. Returns
 * the exit code for the failure, or kExitDone with `points` filled. */
int OpenAndResolve(const Context& ctx, Access& access, const std::vector<std::string>& names,
                   std::vector<HPT>* points, bool keepGoing) {
    if (!access.get()) {
        // The reason was saved when the access was opened, so it is still the right one here.
        ctx.Error(WhyNotOpened(access.failure()));
        return kExitRuntime;
    }
    int code = kExitDone;
    for (const std::string& name : names) {
        HPT point = nullptr;
        Resolution r = Resolve(ctx, access.get(), name, &point);
        if (r == Resolution::kNotOk) return kExitRuntime;
        if (r == Resolution::kUnresolved) {
            // The code stays kExitUnresolved even if later names resolve, so the command ends with
            // a failure code although the other points are handled.
            code = kExitUnresolved;
            if (!keepGoing) return code;
        }
        // With keepGoing an unresolved name is stored as a null handle, which keeps points[i]
        // matched to names[i]. For three names with a bad second one the list is handle, null,
        // handle, and the caller must skip the null.
        points->push_back(point);
    }
    return code;
}

int RunRead(const Context& ctx) {
    Access access(ctx.platform);
    std::vector<HPT> points;
    const std::vector<std::string>& names = ctx.invocation.operands;
    int code = OpenAndResolve(ctx, access, names, &points, true);
    // Only a runtime failure ends the read here. With kExitUnresolved the points that did resolve
    // are still read and shown, and that code is returned at the end.
    if (code == kExitRuntime) return code;
    std::vector<Reading> readings;
    // Every point is read before anything is printed, so the single VeskOK check after it covers
    // all the readings.
    for (HPT point : points) readings.push_back(point ? ReadPoint(access.get(), point) : Reading());
    /* A read of a not-OK access gives fixed results, not values. */
    if (!VeskOK(access.get())) {
        ctx.Error(kNotOk);
        return kExitRuntime;
    }
    std::vector<std::vector<std::string>> rows = {{"POINT", "TYPE", "VALUE", "QUALITY", "TIME"}};
    for (size_t i = 0; i < points.size(); ++i) {
        // A null handle was already reported by Resolve and gets no row.
        if (!points[i]) continue;
        if (ctx.invocation.json) {
            JsonObject o;
            ctx.Line(AddReading(o, names[i], readings[i]).Str());
        } else {
            rows.push_back(ReadingCells(names[i], readings[i]));
        }
    }
    // The first row is the heading, so a size of 1 means that no point resolved and an empty table
    // would be printed.
    if (!ctx.invocation.json && rows.size() > 1) ctx.out << FormatTable(rows) << std::flush;
    return code;
}

int RunWrite(const Context& ctx) {
    const Invocation& inv = ctx.invocation;
    const std::string& name = inv.operands[0];
    Access access(ctx.platform);
    std::vector<HPT> points;
    int code = OpenAndResolve(ctx, access, {name}, &points, false);
    // Only one name is resolved, without keepGoing, so past this line points[0] exists and is not
    // null.
    if (code != kExitDone) return code;
    ACCID a = access.get();
    // A negative view means that none was given on the command line.
    const int viewId = inv.view >= 0 ? inv.view : kDefaultView;
    const WriteResult w = WritePoint(a, points[0], inv.as, inv.operands[1], viewId);
    if (w.status == WriteStatus::kNotOk) {
        ctx.PointError(name, kNotOk);
        return kExitRuntime;
    }
    if (w.status != WriteStatus::kSent) {
        // Anything else that was not sent is treated as a fault in what the user typed, with the
        // text WritePoint gave for it.
        ctx.PointError(name, w.error);
        return kExitUsage;
    }
    /* Sent, but a runtime that restarted under us hands the block back
     * unprocessed: the value did not arrive. */
    const bool processed = VeskLastCommandProcessed(a) != 0;
    // The written value as JSON text; the table shows the same text for every type but 'M'.
    const std::string json = WrittenJson(w);
    if (inv.json) {
        JsonObject o;
        o.Text("point", name)
            .Text("as", std::string(1, w.as))
            .Raw("value", json)
            .Integer("view", viewId);
        o.Bool("sent", true).Bool("processed", processed);
        ctx.Line(o.Str());
    } else {
        // A message is shown as printable text, without the quotes and escapes that its JSON form
        // would bring.
        const std::string shown = w.as == 'M' ? Printable(w.value.text) : json;
        ctx.out << FormatTable(
                       {{"POINT", "AS", "VALUE", "VIEW"},
                        {Printable(name), std::string(1, w.as), shown, std::to_string(viewId)}})
                << std::flush;
    }
    // Checked after the result is printed, so `out` shows what was sent even when it was not
    // taken. The JSON has a "processed" field for this; the table has none, so there only the
    // error line and the exit code tell.
    if (!processed) {
        ctx.PointError(name, WhyNotProcessed(a, points[0]));
        return kExitNotProcessed;
    }
    return kExitDone;
}

/* The lines of a watch: a heading and one line per reading, or one JSON
 * object per reading with its event. */
class WatchLines {
public:
    // Keeps references to both arguments, so they must outlive the object. The width is measured
    // on the printable form of the names, because that is the form a line shows.
    WatchLines(const Context& ctx, const std::vector<std::string>& names)
        : ctx_(ctx), names_(names) {
        for (const std::string& n : names) nameWidth_ = std::max(nameWidth_, Printable(n).size());
    }

    void Heading() const {
        if (ctx_.invocation.json) return;
        std::string heading = "POINT";
        // nameWidth_ starts at 5, the length of POINT, so this unsigned subtraction cannot go
        // below zero.
        heading.append(nameWidth_ - heading.size(), ' ');
        // The gaps match the padding in Show: 10 characters for the type and 14 for the value,
        // each followed by two spaces. Change both places together.
        ctx_.Line(heading + "  TYPE        VALUE           QUALITY  TIME");
    }

    // Lines appear one at a time, so the columns have fixed widths; a table fitted to its content
    // would need all the rows first.
    void Show(const char* event, size_t i, const Reading& r) const {
        if (ctx_.invocation.json) {
            JsonObject o;
            o.Text("event", event);
            ctx_.Line(AddReading(o, names_[i], r).Str());
            return;
        }
        std::vector<std::string> cells = ReadingCells(names_[i], r);
        // Relies on the first cell being no wider than the widest printable name; a wider one
        // would make the unsigned count wrap.
        cells[0].append(nameWidth_ - cells[0].size(), ' ');
        cells[1].append(cells[1].size() < 10 ? 10 - cells[1].size() : 0, ' ');
        // A longer value is not cut; it pushes the columns after it to the right on that line.
        if (cells[2].size() < 14) cells[2].append(14 - cells[2].size(), ' ');
        cells[3].append(1, ' '); /* as wide as the heading QUALITY */
        ctx_.Line(cells[0] + "  " + cells[1] + "  " + cells[2] + "  " + cells[3] + "  " + cells[4]);
    }

private:
    const Context& ctx_;
    const std::vector<std::string>& names_;
    size_t nameWidth_ = 5;
};

/* Whether the point reads other than `last`; the settled reading in `now`.
 * Value, quality and time are three reads; one may have fallen before the
 * runtime's change and the next after it. Read until two agree, so one
 * change shows as one line. */
bool ChangedReading(ACCID a, HPT point, const Reading& last, Reading* now) {
    *now = ReadPoint(a, point);
    // The usual case for a quiet point: one read and no further cost.
    if (*now == last) return false;
    for (int tries = 0; tries < kSettleReads; ++tries) {
        Reading again = ReadPoint(a, point);
        // Two equal reads in a row end the loop. A point that changes at every read stops it after
        // kSettleReads further reads, and the last one is used, so a fast point cannot hold up the
        // watch.
        if (again == *now) break;
        *now = again;
    }
    return true;
}

int RunWatch(const Context& ctx) {
    const Invocation& inv = ctx.invocation;
    const std::vector<std::string>& names = inv.operands;
    Access access(ctx.platform);
    std::vector<HPT> points;
    int code = OpenAndResolve(ctx, access, names, &points, false);
    // Any unresolved name ends the watch before it starts, so every handle below is valid.
    if (code != kExitDone) return code;
    ACCID a = access.get();
    for (size_t i = 0; i < points.size(); ++i) {
        // Activation can fail because of this point or because the runtime went away; VeskOK tells
        // which, so that the message fits. Points activated before the failure are left to the
        // shutdown in Access.
        if (VeskHandleActivateAndNotify(a, points[i])) continue;
        if (!VeskOK(a)) {
            ctx.PointError(names[i], kNotOk);
        } else {
            ctx.PointError(names[i], "the runtime refused to activate the point");
        }
        return kExitRuntime;
    }

    WatchLines lines(ctx, names);
    auto show = [&](const char* event, size_t i, const Reading& r) { lines.Show(event, i, r); };
    // Tells the end twice on purpose: as an event in the output, for whoever reads the stream of
    // readings, and as an error with the exit code.
    auto notOk = [&]() {
        if (inv.json) {
            ctx.Line(JsonObject()
                         .Text("event", "not-ok")
                         .Text("reason", "the runtime's database went down")
                         .Str());
        } else {
            ctx.Line("-- runtime not OK: the runtime's database went down; watch ended");
        }
        ctx.Error(kNotOk);
        return kExitRuntime;
    };

    lines.Heading();
    std::vector<Reading> last;
    for (size_t i = 0; i < points.size(); ++i) {
        // The first reading of each point is shown and becomes the baseline that later reads are
        // compared with. It does not count towards the requested number of changes.
        last.push_back(ReadPoint(a, points[i]));
        show("value", i, last[i]);
    }
    // The time limit starts after the first values are shown; -1 stands for no limit. Now() is in
    // seconds, hence the factor 1000 further down.
    double deadline = inv.seconds > 0 ? ctx.platform.Now() + inv.seconds : -1;
    long long changes = 0;
    for (;;) {
        if (inv.count > 0 && changes >= inv.count) break;
        int wait = kWatchPollMilliseconds;
        if (deadline >= 0) {
            double left = deadline - ctx.platform.Now();
            if (left <= 0) break;
            // The added millisecond makes up for the cut fraction. With 0.0004 s left, 0.4 would
            // become 0 and the loop would spin without waiting; instead it waits 1 ms and finds
            // the deadline passed.
            if (left * 1000 < wait) wait = static_cast<int>(left * 1000) + 1;
        }
        Platform::Event event = ctx.platform.Wait(wait);
        if (event == Platform::Event::kInterrupt) break;
        // Tested before any point is read, because a read of an access that is not OK gives fixed
        // results that would show up as changes. VeskOK also catches a runtime that went down
        // without an event being delivered.
        if (event == Platform::Event::kNotOk || !VeskOK(a)) return notOk();
        // Every wake-up reads all the points, whether it came from a notification or from the poll
        // time running out, so a missed notification only delays a change until the next poll.
        for (size_t i = 0; i < points.size(); ++i) {
            // Tested again for each point, as one pass can find several changes: with a count of 3
            // and five changed points, exactly three lines appear.
            if (inv.count > 0 && changes >= inv.count) break;
            Reading now;
            if (!ChangedReading(a, points[i], last[i], &now)) continue;
            last[i] = now;
            show("change", i, now);
            ++changes;
        }
    }
    for (HPT point : points) VeskHandleDeactivate(a, point);
    return kExitDone;
}

/* The watch that outlives the runtime: the recovery layer keeps the
 * points, and after each recovery every point is shown afresh. */
int RunWatchReconnecting(const Context& ctx) {
    const Invocation& inv = ctx.invocation;
    const std::vector<std::string>& names = inv.operands;
    // The callback only notes what happened; the loop prints it later, in order, once the recovery
    // call has returned.
    struct Happened {
        int event;
        int cause;
    };
    std::vector<Happened> happened;
    VeskRecoveryOptions options = {};
    options.clientWindow = ctx.platform.ClientWindow();
    // The lambda captures nothing, so it can be passed as a plain function pointer; the list
    // reaches it through the context pointer.
    options.callback = [](void* context, int event, int cause) {
        static_cast<std::vector<Happened>*>(context)->push_back({event, cause});
    };
    options.context = &happened;
    auto nowMs = [&] {
        // The time goes through 64 bits first because converting a double that is too large
        // straight to a DWORD is undefined. The cut to 32 bits then wraps after about 49.7 days.
        return static_cast<DWORD>(static_cast<uint64_t>(ctx.platform.Now() * 1000));
    };
    // Declared after `happened`, so it is destroyed first, and a callback during the destruction
    // would still find the list alive.
    std::unique_ptr<VeskRecovery, void (*)(VeskRecovery*)> recovery(
        VeskRecoveryCreate(&options, nowMs()), VeskRecoveryDestroy);
    VeskRecovery* r = recovery.get();
    // Reconnecting applies only to a runtime that was reached once; if the first connection fails,
    // the command ends at once.
    if (!VeskRecoveryIsUp(r)) {
        ctx.Error(kNotAvailable);
        return kExitRuntime;
    }
    for (const std::string& name : names) {
        HPT probe = nullptr;
        /* The first open resolves every name, so a typo is an error now
         * and not a point that never comes back. */
        Resolution resolved = Resolve(ctx, VeskRecoveryAccess(r), name, &probe);
        if (resolved != Resolution::kResolved) {
            return resolved == Resolution::kNotOk ? kExitRuntime : kExitUnresolved;
        }
        // The probe only proved that the name resolves. The recovery layer keeps its own handle
        // for the point, so this one is given back.
        VeskHandleDelete(VeskRecoveryAccess(r), probe);
        // The points are added in the order of `names`, and the code below asks VeskRecoveryPoint
        // for point i by the index of its name.
        if (VeskRecoveryAddPoint(r, name.c_str(), VESK_RECOVERY_ACTIVATE_AND_NOTIFY) < 0) {
            ctx.PointError(name, "the runtime refused to activate the point");
            return kExitRuntime;
        }
    }

    WatchLines lines(ctx, names);
    lines.Heading();
    std::vector<Reading> last(names.size());
    // Also renews the baseline in `last`, so a value that moved while the runtime was away appears
    // once as "value" and not again as "change".
    auto showAll = [&] {
        ACCID a = VeskRecoveryAccess(r);
        for (size_t i = 0; i < names.size(); ++i) {
            HPT point = VeskRecoveryPoint(r, static_cast<int>(i));
            // A point without a handle is shown with an empty reading, so every name still gets
            // its line.
            last[i] = point ? ReadPoint(a, point) : Reading();
            lines.Show("value", i, last[i]);
        }
    };
    showAll();
    double deadline = inv.seconds > 0 ? ctx.platform.Now() + inv.seconds : -1;
    long long changes = 0;
    for (;;) {
        if (inv.count > 0 && changes >= inv.count) break;
        // Sleeps no longer than the recovery layer asks for and never beyond the normal poll time,
        // so a due reconnection attempt is not slept through.
        int wait = std::min<int>(kWatchPollMilliseconds,
                                 static_cast<int>(VeskRecoveryPoll(r, nowMs())) + 1);
        if (deadline >= 0) {
            double left = deadline - ctx.platform.Now();
            if (left <= 0) break;
            if (left * 1000 < wait) wait = static_cast<int>(left * 1000) + 1;
        }
        Platform::Event event = ctx.platform.Wait(wait);
        if (event == Platform::Event::kInterrupt) break;
        // Unlike in RunWatch, a runtime that is not OK does not end the loop; the recovery layer
        // is told and takes over the reconnecting.
        if (event == Platform::Event::kNotOk) VeskRecoveryNotOk(r, nowMs());
        // Polled again right after the wait so that what it reports is printed in this round,
        // before any point is read.
        VeskRecoveryPoll(r, nowMs());
        for (const Happened& h : happened) {
            if (h.event == VESK_RECOVERY_DOWN) {
                if (inv.json) {
                    ctx.Line(JsonObject()
                                 .Text("event", "down")
                                 .Text("reason", CauseText(h.cause))
                                 .Str());
                } else {
                    ctx.Line(std::string("-- runtime down: ") + CauseText(h.cause) +
                             "; reconnecting");
                }
            } else {
                if (inv.json) {
                    ctx.Line(JsonObject()
                                 .Text("event", "recovered")
                                 .Integer("points", static_cast<long long>(names.size()))
                                 .Str());
                } else {
                    ctx.Line("-- runtime back: every point made and activated again");
                }
                // One batch may hold a recovery followed by another loss, so the values are shown
                // only if the connection is up now.
                if (VeskRecoveryIsUp(r)) showAll();
            }
        }
        // Cleared once printed; otherwise each round would print the old events again.
        happened.clear();
        // While the runtime is down there is nothing to read. The loop goes back to waiting, where
        // the time limit and an interrupt still end it.
        if (!VeskRecoveryIsUp(r)) continue;
        ACCID a = VeskRecoveryAccess(r);
        for (size_t i = 0; i < names.size(); ++i) {
            if (inv.count > 0 && changes >= inv.count) break;
            HPT point = VeskRecoveryPoint(r, static_cast<int>(i));
            Reading now;
            // A missing handle is skipped before it could be read.
            if (!point || !ChangedReading(a, point, last[i], &now)) continue;
            last[i] = now;
            lines.Show("change", i, now);
            ++changes;
        }
    }
    return kExitDone;
}

std::string Hex32(uint32_t v) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s = "0x";
    // Goes from the highest four bits to the lowest and keeps leading zeros, so the result has
    // eight digits in every case: 255 gives 0x000000FF.
    for (int shift = 28; shift >= 0; shift -= 4) s += kDigits[(v >> shift) & 0xF];
    return s;
}

/* A command to one point that carries what the user gave as it is (an
 * acknowledgement, an alarm-buffer entry): the point resolved, the command
 * sent with the view asked for or the default one, and what was sent shown
 * as a table row or JSON, with whether the runtime processed it. */
struct PointCommand {
    /* Sends the command; the library's result. */
    std::function<int(ACCID, HPT, bool view, int viewId)> send;
    /* Adds what was sent to the JSON object, after "point" and "view". */
    std::function<void(JsonObject&)> json;
    // Must have as many entries as `cells`, in the same order, because the two are appended to the
    // heading row and the value row of one table.
    std::vector<std::string> heading; /* after POINT and VIEW */
    std::vector<std::string> cells;
};

int RunPointCommand(const Context& ctx, const PointCommand& command) {
    const Invocation& inv = ctx.invocation;
    const std::string& name = inv.operands[0];
    Access access(ctx.platform);
    std::vector<HPT> points;
    int code = OpenAndResolve(ctx, access, {name}, &points, false);
    if (code != kExitDone) return code;
    // Kept apart from viewId so that `send` can choose the library call without a view when the
    // user gave none, while the output still shows the default view.
    const bool view = inv.view >= 0;
    const int viewId = view ? inv.view : kDefaultView;
    // A result of 0 is reported as a runtime that is not OK, and nothing is printed as sent.
    if (!command.send(access.get(), points[0], view, viewId)) {
        ctx.PointError(name, kNotOk);
        return kExitRuntime;
    }
    // Asked before WhyNotProcessed makes further library calls, so that it is about the command
    // just sent.
    const bool processed = VeskLastCommandProcessed(access.get()) != 0;
    if (inv.json) {
        JsonObject o;
        o.Text("point", name).Integer("view", viewId);
        command.json(o);
        ctx.Line(o.Bool("sent", true).Bool("processed", processed).Str());
    } else {
        std::vector<std::string> heading = {"POINT", "VIEW"};
        std::vector<std::string> row = {Printable(name), std::to_string(viewId)};
        heading.insert(heading.end(), command.heading.begin(), command.heading.end());
        row.insert(row.end(), command.cells.begin(), command.cells.end());
        ctx.out << FormatTable({heading, row}) << std::flush;
    }
    if (!processed) {
        // The output above already says what was sent; this adds why it had no effect.
        ctx.PointError(name, WhyNotProcessed(access.get(), points[0]));
        return kExitNotProcessed;
    }
    return kExitDone;
}

int RunAck(const Context& ctx) {
    const Invocation& inv = ctx.invocation;
    const std::string& text = inv.operands[1];
    // Checked before an access is opened, so a text that is too long is refused even when no
    // runtime is running.
    if (text.size() > kMaxWriteText) {
        ctx.PointError(inv.operands[0], "an acknowledgement text of " +
                                            std::to_string(text.size()) +
                                            " characters; the runtime takes at most " +
                                            std::to_string(kMaxWriteText));
        return kExitUsage;
    }
    PointCommand command;
    // The lambdas capture locals by reference. That holds because RunPointCommand runs them before
    // this function returns.
    command.send = [&](ACCID a, HPT p, bool view, int viewId) {
        return view ? VeskViewAckRemote(a, p, viewId, text.c_str(), 0)
                    : VeskAckRemote(a, p, text.c_str(), 0);
    };
    command.json = [&](JsonObject& o) { o.Text("ack", text); };
    command.heading = {"ACK"};
    command.cells = {Printable(text)};
    return RunPointCommand(ctx, command);
}

int RunAlarm(const Context& ctx) {
    const Invocation& inv = ctx.invocation;
    uint32_t value = 0;
    uint32_t extra = 0;
    if (!ParseWord(inv.operands[1], &value) || !ParseWord(inv.operands[2], &extra)) {
        // Parses the first word again to find which of the two is at fault; if both are, the first
        // is named.
        const std::string& bad =
            ParseWord(inv.operands[1], &value) ? inv.operands[2] : inv.operands[1];
        ctx.PointError(inv.operands[0], "not a 32-bit word (decimal or 0x hex): " + bad);
        return kExitUsage;
    }
    PointCommand command;
    command.send = [&](ACCID a, HPT p, bool view, int viewId) {
        return view ? VeskViewAlmBufAddEntry(a, p, viewId, value, extra)
                    : VeskAlmBufAddEntry(a, p, value, extra);
    };
    // JSON gives both words as plain integers and the table gives them in hex: 255 is 255 in the
    // one and 0x000000FF in the other.
    command.json = [&](JsonObject& o) { o.Integer("value", value).Integer("extra", extra); };
    command.heading = {"VALUE", "EXTRA"};
    command.cells = {Hex32(value), Hex32(extra)};
    return RunPointCommand(ctx, command);
}

// Works from the built-in catalogue alone, without an Access, so it gives the same answer when no
// runtime is running.
int RunFields(const Context& ctx) {
    const Invocation& inv = ctx.invocation;
    std::string pattern = inv.operands.empty() ? "*" : inv.operands[0];
    std::vector<std::vector<std::string>> rows = {{"NAME", "ID", "TYPE", "APPLIES TO"}};
    for (const FieldRow& row : FieldRows()) {
        if (!MatchesPattern(pattern, row.name)) continue;
        std::vector<std::string> classes = ClassNames(row.classMask);
        if (inv.json) {
            ctx.Line(JsonObject()
                         .Text("name", row.name)
                         .Integer("id", row.id)
                         .Text("type", TypeName(row.valueType))
                         .Integer("valueType", row.valueType)
                         .Raw("classes", JsonStringArray(classes))
                         .Str());
        } else {
            std::string applies;
            // Only the low 16 bits count for this short form. JSON output lists the classes by
            // name even then.
            if ((row.classMask & 0xFFFF) == 0xFFFF) {
                applies = "every tag";
            } else {
                // The comma goes before every entry but the first, so none is left at the end.
                for (size_t i = 0; i < classes.size(); ++i) applies += (i ? "," : "") + classes[i];
            }
            rows.push_back({row.name, std::to_string(row.id), TypeName(row.valueType), applies});
        }
    }
    // The rows are filled only for the table, so in JSON mode the size would be 1 even after
    // matches; hence the second test. A pattern without a match prints a message but still ends
    // with kExitDone, and in JSON mode it prints nothing.
    if (rows.size() == 1 && !inv.json) {
        ctx.Error("no field matches '" + pattern + "'");
        return kExitDone;
    }
    if (!inv.json) ctx.out << FormatTable(rows) << std::flush;
    return kExitDone;
}

int RunVersion(const Context& ctx) {
    const char* library = VeskVersion();
    // Building a std::string from a null pointer is undefined, so a missing version becomes an
    // empty text.
    std::string libraryText = library ? library : "";
    if (ctx.invocation.json) {
        ctx.Line(JsonObject().Text("vesk", kVeskVersion).Text("library", libraryText).Str());
    } else {
        ctx.Line(std::string("vesk ") + kVeskVersion);
        ctx.Line("VESK.dll " + Printable(libraryText));
    }
    return kExitDone;
}

}  // namespace

// Expects an Invocation that already has the operands its command needs: the handlers index them
// without checking the count, which is left to ParseArguments.
int Run(const Invocation& invocation, Platform& platform, std::ostream& out, std::ostream& err) {
    Context ctx{invocation, platform, out, err};
    // Help comes before the dispatch, so it neither needs operands nor opens an access.
    if (invocation.help) {
        out << HelpText(invocation.command) << std::flush;
        return kExitDone;
    }
    switch (invocation.command) {
        case Command::kRead:
            return RunRead(ctx);
        case Command::kWrite:
            return RunWrite(ctx);
        case Command::kWatch:
            return invocation.reconnect ? RunWatchReconnecting(ctx) : RunWatch(ctx);
        case Command::kAck:
            return RunAck(ctx);
        case Command::kAlarm:
            return RunAlarm(ctx);
        case Command::kFields:
            return RunFields(ctx);
        case Command::kVersion:
            return RunVersion(ctx);
        case Command::kHelp:
            out << HelpText(invocation.operands.empty() ? Command::kHelp
                                                        : CommandFromName(invocation.operands[0]))
                << std::flush;
            return kExitDone;
        default:
            break;
    }
    // Reached only for a command that no case handles: the general help is shown, with the exit
    // code for wrong usage.
    out << HelpText(Command::kHelp) << std::flush;
    return kExitUsage;
}

int Main(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
         std::ostream& err) {
    Invocation invocation;
    std::string error;
    if (!ParseArguments(args, &invocation, &error)) {
        bool json = false;
        // Parsing failed, so the invocation cannot tell whether JSON was asked for, and the raw
        // arguments are searched instead. The search stops at "--", after which a "--json" is an
        // operand and not an option.
        for (const std::string& arg : args) {
            if (arg == "--") break;
            json = json || arg == "--json";
        }
        if (json) {
            err << JsonObject().Text("error", error).Str() << "\n";
        } else {
            err << "vesk: " << error << "\n";
        }
        return kExitUsage;
    }
    return Run(invocation, platform, out, err);
}

}  // namespace cli
}  // namespace vesk
