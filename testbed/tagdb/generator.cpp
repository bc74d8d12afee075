/*
 * This file contains what makes a plant change by itself: the value
 * generators a tag file gives its tags (ramp, sine, random walk, step, each
 * with a period), and the synthetic plant of any size that load tests use.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testbed/tagdb/tagdb.h"

namespace vesk {
namespace tagdb {

namespace {

// ParseGenerator refuses anything shorter, and GeneratorValue raises a shorter period to this, so
// its modulo cannot divide by zero.
constexpr uint32_t kShortestPeriodMs = 100;
constexpr uint32_t kLongestPeriodMs = 86400000;
constexpr double kPi = 3.14159265358979323846;

struct KindName {
    GeneratorKind kind;
    const char* name;
};

const KindName kKinds[] = {
    {GeneratorKind::kRamp, "ramp"},
    {GeneratorKind::kSine, "sine"},
    {GeneratorKind::kWalk, "walk"},
    {GeneratorKind::kStep, "step"},
};

/* xorshift32: the same walk in every run, from the tag's seed. */
uint32_t NextRandom(uint32_t& state) {
    // A state of zero would stay zero for good, so the seed must not be zero.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}  // namespace

// The cell is cut at its first blank: "sine 10s" gives the kind "sine" and the period "10s". *out
// is reset before the checks, so a refused cell does not leave the caller's old settings in place.
bool ParseGenerator(const char* text, Generator* out, std::string* error) {
    *out = Generator{};
    std::string cell = text ? text : "";
    size_t space = cell.find_first_of(" \t");
    std::string kind = cell.substr(0, space);
    std::string period = space == std::string::npos ? std::string() : cell.substr(space);
    period.erase(0, period.find_first_not_of(" \t"));
    auto fail = [&]() {
        *error =
            "a generator reads KIND PERIOD, KIND one of ramp, sine, walk, step and PERIOD "
            "from 100ms to 86400s: " +
            cell;
        return false;
    };
    bool known = false;
    for (const KindName& k : kKinds) {
        std::string lower = kind;
        for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower == k.name) {
            out->kind = k.kind;
            known = true;
        }
    }
    if (!known) return fail();
    size_t digits = period.find_first_not_of("0123456789");
    // Zero digits means no number, npos means no unit. At most nine digits keep the amount below
    // 10^9, so the product with 1000 below cannot overflow.
    if (digits == 0 || digits == std::string::npos || digits > 9) return fail();
    unsigned long long amount = strtoull(period.substr(0, digits).c_str(), nullptr, 10);
    std::string unit = period.substr(digits);
    if (unit == "ms") {
    } else if (unit == "s") {
        amount *= 1000;
    } else {
        return fail();
    }
    if (amount < kShortestPeriodMs || amount > kLongestPeriodMs) return fail();
    out->periodMs = static_cast<uint32_t>(amount);
    return true;
}

// Ramp, sine and step depend on the elapsed time alone. The walk keeps its position, step count
// and random state in g, so each tag needs its own Generator.
double GeneratorValue(Generator& g, uint64_t elapsedMs) {
    uint32_t period = g.periodMs < kShortestPeriodMs ? kShortestPeriodMs : g.periodMs;
    // The position within the period, from 0 up to but not including 1: 12500 ms with a period of
    // 10000 gives 0.25.
    double phase = static_cast<double>(elapsedMs % period) / period;
    double span = g.high - g.low;
    switch (g.kind) {
        case GeneratorKind::kRamp:
            return g.low + span * phase;
        case GeneratorKind::kSine:
            return g.low + span * (0.5 + 0.5 * sin(2 * kPi * phase));
        case GeneratorKind::kStep:
            // Low for one period, high for the next, so a full cycle takes two periods.
            return (elapsedMs / period) % 2 ? g.high : g.low;
        case GeneratorKind::kWalk: {
            uint64_t steps = elapsedMs / period;
            /* After a long stall the walk takes at most a period's worth of
             * catching up, not millions of steps. */
            if (steps > g.walkSteps + 1000) g.walkSteps = steps - 1000;
            // The walk catches up with the step count that the time calls for, so a second call
            // within the same period returns the same value.
            for (; g.walkSteps < steps; ++g.walkSteps) {
                double unit = static_cast<double>(NextRandom(g.seed)) / 4294967295.0 * 2 - 1;
                // One step moves at most a tenth of the span either way: up to 10 for a range of 0
                // to 100.
                g.walk += unit * span / 10;
                if (g.walk < g.low) g.walk = g.low;
                if (g.walk > g.high) g.walk = g.high;
            }
            // Repeated for a call with no step due, as the starting value comes from the tag file
            // and may lie outside the range.
            if (g.walk < g.low) g.walk = g.low;
            if (g.walk > g.high) g.walk = g.high;
            return g.walk;
        }
    }
    return g.low;
}

Outcome RunGenerator(Table& table, Generator& generator, uint64_t elapsedMs, const TagTime& now) {
    const TagRecord* tag = TagAt(table, generator.tagIndex);
    if (!tag) {
        Outcome outcome;
        outcome.error = "no tag " + std::to_string(generator.tagIndex);
        return outcome;
    }
    double v = GeneratorValue(generator, elapsedMs);
    Value value;
    // The setters compare the old bytes with the new ones, so the old ones must be defined.
    memset(&value, 0, sizeof value);
    if (KindOfType(tag->type) == ValueKind::kDiscrete) {
        SetDiscrete(value, v >= (generator.low + generator.high) / 2 ? 1 : 0);
    } else {
        SetAnalog(value, tag->type == kTypeInteger ? round(v) : v);
    }
    return SetTagValue(table, generator.tagIndex, value, now);
}

std::string PlantText(uint32_t count) {
    static const char* const kGenerators[] = {"sine 10s", "ramp 5s", "walk 1s", "step 4s"};
    /* One tag in ten has a generator: reals, integers and discretes alike. */
    auto generatorOf = [](uint32_t i) {
        // Remainders 0, 12 and 23 of 30 are also 0, 2 and 3 of 5, which the switch below writes as
        // real, integer and discrete; message tags get no generator.
        uint32_t k = i % 30;
        return k == 0 || k == 12 || k == 23 ? kGenerators[(i / 30) % 4] : "";
    };
    std::string text = "name,type,value,quality,HiLimit,LoLimit,EngUnits,MinEU,MaxEU,generator\n";
    text.reserve(static_cast<size_t>(count) * 48 + text.size());
    char line[160];
    for (uint32_t i = 1; i <= count; ++i) {
        const char* generator = generatorOf(i);
        switch (i % 5) {
            case 0:
            case 1:
                // Each of the formats fills the ten columns of the header; an empty quality cell
                // becomes kDefaultQuality when the text is loaded.
                snprintf(line, sizeof line, "Plant%05u,real,%u.5,,90,10,m3/h,0,100,%s\n", i,
                         i % 100, generator);
                break;
            case 2:
                snprintf(line, sizeof line, "Plant%05u,integer,%u,,,,,0,1000,%s\n", i, i % 1000,
                         generator);
                break;
            case 3:
                snprintf(line, sizeof line, "Plant%05u,discrete,%u,,,,,,,%s\n", i, i % 2,
                         generator);
                break;
            default:
                snprintf(line, sizeof line, "Plant%05u,message,state %u,,,,,,,\n", i, i);
                break;
        }
        text += line;
    }
    return text;
}

}  // namespace tagdb
}  // namespace vesk
