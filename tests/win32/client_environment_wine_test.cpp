/*
 * This file contains the tests of VESK.dll inside client programs as they
 * run on HMI machines, under Wine against the runtime simulator loaded with
 * client_environment_tags.csv:
 *
 *  - client processes with the x87 control words 0x037F, 0x027F, Delphi's
 *    0x1332 (invalid operation, zero divide and overflow unmasked) and Free
 *    Pascal's 0x1372, each in the C runtime's "C", German and French locale,
 *    and with the underflow (0x1362) or the denormal-operand (0x1370)
 *    exception unmasked as well,
 *    read real points holding NaN, infinities, the largest and smallest
 *    magnitudes and negative zero, and write those values and signalling
 *    NaNs to a discrete, an integer, a real and a message point. No process
 *    dies, the control word is what the client set after every call, every
 *    read gives its defined result, and every block the simulator logs holds
 *    the double bit for bit or the number's "C" text;
 *  - a caller that declares the 16-bit results as 32-bit integers (a VB6
 *    Declare, a P/Invoke signature) reads them zero-extended;
 *  - the version macros of the header match both version resources.
 *
 * The program plays two roles: run plainly it is the GoogleTest suite; run
 * with --child CONTROLWORD LOCALE it is one client process, which reports
 * what it read on standard output.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "testbed/tests/support/wine_test_support.h"
#include "tests/win32/win32_test_util.h"
#include "vesk.h"

namespace {

/* ---- the value table ---- */

/* printf's "%.8f" texts of the large values, cut to the 131 characters of
 * a message command: DBL_MAX's first 130 digits, which a minus sign leaves
 * room for, and 1e122's text. */
#define DBL_MAX_DIGITS                                                                         \
    "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895" \
    "586327668781715404589535143824642343213268"
#define ONE_E122_TEXT                                                                          \
    "1000000000000000014405947587245273855831118622428312630137123149354989270691261316268632" \
    "57625726456080505437183296233537536.0000000"
#define FLT_MAX_TEXT "340282346638528859811704183484516925440.00000000"

struct Value {
    const char* name; /* the tag holding it, or null for a value only written */
    uint64_t bits;    /* the double: the tag's value and what an A write sends */
    uint32_t floatBits;
    uint64_t widened; /* the float's exact double, what an R write sends */
    /* What the reads give of the tag: D, I (the simulator's conversion
     * rounds and saturates), R and A as bits. */
    int d;
    LONG i;
    uint32_t r;
    uint64_t a;
    /* The texts a write of the double and of the float sends to a message
     * point, and whether each is a value other than zero. */
    const char* textA;
    const char* textR;
    int nonZeroA, nonZeroR;
};

const Value kValues[] = {
    {"QuietNaN", 0x7FF8000000000000, 0x7FC00000, 0x7FF8000000000000, 0, 0, 0x7FC00000,
     0x7FF8000000000000, "nan", "nan", 0, 0},
    {nullptr, 0x7FF4000000000001, 0x7FA00001, 0x7FF4000020000000, 0, 0, 0, 0, "nan", "nan", 0, 0},
    {nullptr, 0xFFF0000000000001, 0xFF800001, 0xFFF0000020000000, 0, 0, 0, 0, "-nan", "-nan", 0, 0},
    {"PlusInfinity", 0x7FF0000000000000, 0x7F800000, 0x7FF0000000000000, 1, 2147483647, 0x7F800000,
     0x7FF0000000000000, "inf", "inf", 1, 1},
    {"MinusInfinity", 0xFFF0000000000000, 0xFF800000, 0xFFF0000000000000, 1, -2147483647 - 1,
     0xFF800000, 0xFFF0000000000000, "-inf", "-inf", 1, 1},
    {"DblMax", 0x7FEFFFFFFFFFFFFF, 0x7F7FFFFF, 0x47EFFFFFE0000000, 1, 2147483647, 0x7F800000,
     0x7FEFFFFFFFFFFFFF, DBL_MAX_DIGITS "8", FLT_MAX_TEXT, 1, 1},
    {"MinusDblMax", 0xFFEFFFFFFFFFFFFF, 0xFF7FFFFF, 0xC7EFFFFFE0000000, 1, -2147483647 - 1,
     0xFF800000, 0xFFEFFFFFFFFFFFFF, "-" DBL_MAX_DIGITS, "-" FLT_MAX_TEXT, 1, 1},
    {"TwiceFltMax", 0x47FFFFFFE0000000, 0x7F7FFFFF, 0x47EFFFFFE0000000, 1, 2147483647, 0x7F800000,
     0x47FFFFFFE0000000, "680564693277057719623408366969033850880.00000000", FLT_MAX_TEXT, 1, 1},
    {"MinusTwiceFltMax", 0xC7FFFFFFE0000000, 0xFF7FFFFF, 0xC7EFFFFFE0000000, 1, -2147483647 - 1,
     0xFF800000, 0xC7FFFFFFE0000000, "-680564693277057719623408366969033850880.00000000",
     "-" FLT_MAX_TEXT, 1, 1},
    {"Subnormal", 0x0000000000000001, 0x00000001, 0x36A0000000000000, 1, 0, 0x00000000,
     0x0000000000000001, "0.00000000", "0.00000000", 1, 1},
    {"FloatSubnormal", 0x37A16C262777579C, 0x000116C2, 0x37A16C2000000000, 1, 0, 0x000116C2,
     0x37A16C262777579C, "0.00000000", "0.00000000", 1, 1},
    {"MinusZero", 0x8000000000000000, 0x80000000, 0x8000000000000000, 0, 0, 0x80000000,
     0x8000000000000000, "-0.00000000", "-0.00000000", 0, 0},
    {"OneE122", 0x59435CEAEB2D28C1, 0x7F7FFFFF, 0x47EFFFFFE0000000, 1, 2147483647, 0x7F800000,
     0x59435CEAEB2D28C1, ONE_E122_TEXT, FLT_MAX_TEXT, 1, 1},
};

/* The write targets, in the order the child writes to them. */
struct Target {
    const char* point;
    int valueType;
};
const Target kTargets[] = {
    {"TargetDiscrete", VESK_DISCRETE}, {"TargetInteger", VESK_INTEGER}, {"TargetReal", VESK_REAL},
    {"TargetReal.HiLimit", VESK_REAL}, {"TargetMessage", VESK_MESSAGE},
};

enum Write { kWriteR, kWriteA, kViewWriteR, kViewWriteA, kWriteCount };

/* Integers written to the message point after the reals. */
const int kIntegerTexts[] = {5, -7};

/* ---- the child ---- */

uint16_t ControlWord() {
    uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

void SetControlWord(uint16_t word) {
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(word));
}

/* The real writes with the value as its bits, the same arguments on the
 * stack: a float or double argument made here could go through this
 * program's own x87 unit, and raise or quiet a signalling NaN before the
 * library sees it. */
using WriteFloatBits = int(WINAPI*)(ACCID, HPT, uint32_t);
using WriteDoubleBits = int(WINAPI*)(ACCID, HPT, uint64_t);
using ViewWriteFloatBits = int(WINAPI*)(ACCID, HPT, uint32_t, int);
using ViewWriteDoubleBits = int(WINAPI*)(ACCID, HPT, uint64_t, int);
/* The real reads taken whole from the x87 register, stored with FSTPT:
 * storing a subnormal as a float or double would raise underflow here. */
using ReadWhole = long double(WINAPI*)(ACCID, HPT);

template <typename To>
To Export(const char* name) {
    return vesk_test::EntryAs<To>(GetProcAddress(GetModuleHandleA("VESK.dll"), name));
}

/* A floating-point exception ends the client as it would end a Delphi
 * program; the child says where it was raised before it goes, instead of
 * leaving Wine to start its debugger. */
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<const char*>(exception->ExceptionRecord->ExceptionAddress), &module);
    if (module != nullptr) GetModuleFileNameA(module, name, sizeof name);
    printf("exception %08lx in %s at +%lx\n",
           static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode), name,
           static_cast<unsigned long>(
               static_cast<const char*>(exception->ExceptionRecord->ExceptionAddress) -
               reinterpret_cast<const char*>(module)));
    fflush(stdout);
    ExitProcess(exception->ExceptionRecord->ExceptionCode);
}

/* The bits of a double or float held as an extended real, by integers:
 * the 64-bit mantissa with its integer bit, the sign and the exponent. */
uint64_t DoubleBitsOfWhole(const long double& whole) {
    uint64_t mantissa;
    uint16_t signExponent;
    memcpy(&mantissa, &whole, sizeof mantissa);
    memcpy(&signExponent, reinterpret_cast<const char*>(&whole) + 8, sizeof signExponent);
    const uint64_t sign = static_cast<uint64_t>(signExponent >> 15) << 63;
    const int exponent = signExponent & 0x7FFF;
    const uint64_t fraction = (mantissa << 1) >> 12;
    if (exponent == 0x7FFF) return sign | 0x7FF0000000000000 | fraction;
    if (exponent == 0 && mantissa == 0) return sign;
    const int doubleExponent = exponent - 16383 + 1023;
    if (doubleExponent >= 1) return sign | static_cast<uint64_t>(doubleExponent) << 52 | fraction;
    const int shift = 12 - doubleExponent;
    return shift < 64 ? sign | mantissa >> shift : sign;
}

uint32_t FloatBitsOfWhole(const long double& whole) {
    /* A float's value as a double is exact; narrow its bits. */
    const uint64_t bits = DoubleBitsOfWhole(whole);
    const uint32_t sign = static_cast<uint32_t>(bits >> 63) << 31;
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & 0xFFFFFFFFFFFFF;
    if (exponent == 0x7FF) return sign | 0x7F800000 | static_cast<uint32_t>(fraction >> 29);
    if (exponent == 0) return sign;
    const int floatExponent = exponent - 1023 + 127;
    if (floatExponent >= 1) {
        return sign | static_cast<uint32_t>(floatExponent) << 23 |
               static_cast<uint32_t>(fraction >> 29);
    }
    const uint64_t mantissa = fraction | uint64_t{1} << 52;
    return sign | static_cast<uint32_t>(mantissa >> (30 - floatExponent));
}

/* Everything with a real goes through memory as bits here: the child must
 * not raise with its own control word in force. */
int Child(uint16_t controlWord, const char* locale) {
    SetUnhandledExceptionFilter(OnUnhandledException);
    if (setlocale(LC_ALL, locale) == nullptr) {
        printf("no locale %s\n", locale);
        return 3;
    }
    printf("decimal point %s\n", localeconv()->decimal_point);
    SetControlWord(controlWord);
    /* As the unit reads it back: bit 6 is reserved and reads as 1, so
     * Delphi's 0x1332 reads as 0x1372. */
    const uint16_t inForce = ControlWord();
    printf("control word %04x\n", inForce);
    int changes = 0;
    auto check = [&] {
        if (ControlWord() != inForce) {
            ++changes;
            SetControlWord(controlWord);
        }
    };

    HWND window = testbed::MakeHiddenWindow("STATIC", nullptr, "client");
    ACCID accid = window != nullptr ? VeskInit(window, 0) : nullptr;
    check();
    if (accid == nullptr) {
        printf("open failed\n");
        return 4;
    }
    const auto readR = Export<ReadWhole>("VeskReadR");
    const auto readA = Export<ReadWhole>("VeskReadA");
    /* With the denormal-operand exception unmasked, HALSPT's own load of a
     * subnormal double raises before the library sees the value. */
    const bool denormalUnmasked = (controlWord & 0x0002) == 0;
    const bool underflowUnmasked = (controlWord & 0x0010) == 0;
    for (const Value& v : kValues) {
        if (v.name == nullptr) continue;
        if (denormalUnmasked && strcmp(v.name, "Subnormal") == 0) continue;
        HPT h = VeskHandleCreate(accid, v.name);
        if (h == nullptr) {
            printf("no handle %s\n", v.name);
            return 5;
        }
        const int d = VeskReadD(accid, h);
        check();
        /* HALSPT's real-to-integer conversion copies its argument through
         * the x87 unit, which raises underflow for a subnormal when that is
         * unmasked: not the library's call to make, so it is left out. */
        const bool skipI = underflowUnmasked && strcmp(v.name, "Subnormal") == 0;
        const LONG i = skipI ? 0 : VeskReadI(accid, h);
        check();
        const long double r = readR(accid, h);
        check();
        const long double a = readA(accid, h);
        check();
        char m[40];
        VeskReadM(accid, h, m, sizeof m);
        check();
        const uint32_t rBits = FloatBitsOfWhole(r);
        const uint64_t aBits = DoubleBitsOfWhole(a);
        printf("read %s d=%d i=%ld r=%08x a=%016llx m=%s\n", v.name, d, static_cast<long>(i),
               static_cast<unsigned>(rBits), static_cast<unsigned long long>(aBits), m);
    }

    HPT targets[sizeof kTargets / sizeof kTargets[0]];
    for (size_t t = 0; t < sizeof kTargets / sizeof kTargets[0]; ++t) {
        targets[t] = VeskHandleCreate(accid, kTargets[t].point);
        if (targets[t] == nullptr) {
            printf("no handle %s\n", kTargets[t].point);
            return 5;
        }
    }
    const auto writeR = Export<WriteFloatBits>("VeskWriteR");
    const auto writeA = Export<WriteDoubleBits>("VeskWriteA");
    const auto viewWriteR = Export<ViewWriteFloatBits>("VeskViewWriteR");
    const auto viewWriteA = Export<ViewWriteDoubleBits>("VeskViewWriteA");
    int failedWrites = 0;
    for (const Value& v : kValues) {
        for (int w = 0; w < kWriteCount; ++w) {
            for (HPT h : targets) {
                int result = 0;
                switch (w) {
                    case kWriteR:
                        result = writeR(accid, h, v.floatBits);
                        break;
                    case kWriteA:
                        result = writeA(accid, h, v.bits);
                        break;
                    case kViewWriteR:
                        result = viewWriteR(accid, h, v.floatBits, 12);
                        break;
                    case kViewWriteA:
                        result = viewWriteA(accid, h, v.bits, 12);
                        break;
                }
                check();
                if (result != 1) ++failedWrites;
            }
        }
    }
    HPT message = targets[sizeof kTargets / sizeof kTargets[0] - 1];
    for (int n : kIntegerTexts) {
        if (VeskWriteI(accid, message, n) != 1) ++failedWrites;
        check();
    }
    printf("writes not 1: %d\n", failedWrites);
    VeskShutdown(accid);
    check();
    DestroyWindow(window);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    printf("control word changes: %d\n", changes);
    printf("done\n");
    fflush(stdout);
    return 0;
}

/* ---- the tests ---- */

std::string TagFileText() {
    const char* path = getenv("VESK_ENVIRONMENT_TAGS");
    return path != nullptr ? testbed::ReadWholeFile(path) : std::string();
}

/* The bytes of the block a log line shows ("block":"<hex>"). */
std::vector<uint8_t> LoggedBlock(const std::string& line) {
    std::vector<uint8_t> bytes;
    const std::string key = "\"block\":\"";
    size_t at = line.find(key);
    if (at == std::string::npos) return bytes;
    for (size_t i = at + key.size(); i + 1 < line.size() && line[i] != '"'; i += 2) {
        bytes.push_back(static_cast<uint8_t>(strtoul(line.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

std::string Hex8(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
    return text;
}

std::string Hex16(uint64_t v) {
    char text[24];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

struct ClientCase {
    const char* description;
    uint16_t controlWord;
    const char* locale;
    const char* decimalPoint;
};
void PrintTo(const ClientCase& c, std::ostream* out) {
    *out << c.description;
}

class Client : public ::testing::TestWithParam<ClientCase> {
protected:
    static void SetUpTestSuite() {
        std::string tags = TagFileText();
        ASSERT_FALSE(tags.empty()) << "VESK_ENVIRONMENT_TAGS names client_environment_tags.csv";
        sim_ = new testbed::Simulator;
        ASSERT_TRUE(sim_->Start(tags, "--exit-on-eof"));
    }
    static void TearDownTestSuite() {
        if (sim_ != nullptr && sim_->process().running()) sim_->Quit();
        delete sim_;
        sim_ = nullptr;
    }
    static testbed::Simulator* sim_;
};
testbed::Simulator* Client::sim_ = nullptr;

TEST_P(Client, ReadsAndWritesEveryValueWithoutDyingOrChangingItsControlWord) {
    const ClientCase& c = GetParam();
    ASSERT_NE(sim_, nullptr);
    const size_t before = sim_->LogLines().size();
    char arguments[64];
    snprintf(arguments, sizeof arguments, "--child %04x %s", c.controlWord, c.locale);
    testbed::ChildResult child = testbed::RunSelf(arguments);
    ASSERT_TRUE(child.started);
    /* 0xC0000090 would be STATUS_FLOAT_INVALID_OPERATION. */
    ASSERT_EQ(child.exitCode, 0u) << std::hex << child.exitCode << "\n" << child.output;
    const std::vector<std::string> lines = vesk_test::Lines(child.output);
    EXPECT_EQ(testbed::LineWith(lines, "decimal point"),
              std::string("decimal point ") + c.decimalPoint);
    char inForce[32];
    snprintf(inForce, sizeof inForce, "control word %04x", c.controlWord | 0x40);
    EXPECT_EQ(testbed::LineWith(lines, "control word "), inForce);
    EXPECT_EQ(testbed::LineWith(lines, "control word changes"), "control word changes: 0");
    EXPECT_EQ(testbed::LineWith(lines, "writes not 1"), "writes not 1: 0");
    EXPECT_EQ(testbed::LineWith(lines, "done"), "done");

    for (const Value& v : kValues) {
        if (v.name == nullptr) continue;
        if ((c.controlWord & 0x0002) == 0 && strcmp(v.name, "Subnormal") == 0) continue;
        const std::string expected = std::string("read ") + v.name + " d=" + std::to_string(v.d) +
                                     " i=" + std::to_string(v.i) + " r=" + Hex8(v.r) +
                                     " a=" + Hex16(v.a) + " m=VeskReadM called for real";
        EXPECT_EQ(testbed::LineWith(lines, std::string("read ") + v.name + " "), expected);
    }

    std::vector<std::string> log = sim_->LogLines();
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
    const size_t targets = sizeof kTargets / sizeof kTargets[0];
    const size_t integerTexts = sizeof kIntegerTexts / sizeof kIntegerTexts[0];
    ASSERT_EQ(log.size(),
              sizeof kValues / sizeof kValues[0] * kWriteCount * targets + integerTexts);
    size_t n = 0;
    for (const Value& v : kValues) {
        for (int w = 0; w < kWriteCount; ++w) {
            const bool isFloat = w == kWriteR || w == kViewWriteR;
            const uint64_t sent = isFloat ? v.widened : v.bits;
            for (const Target& t : kTargets) {
                SCOPED_TRACE(std::string(t.point) + " write " + std::to_string(w) + " of " +
                             Hex16(v.bits) + ": " + log[n]);
                const std::vector<uint8_t> block = LoggedBlock(log[n++]);
                ASSERT_EQ(block.size(), 160u);
                EXPECT_EQ(block[4] | block[5] << 8, w >= kViewWriteR ? 12 : 137);
                switch (t.valueType) {
                    case VESK_DISCRETE:
                        EXPECT_EQ(block[16], isFloat ? v.nonZeroR : v.nonZeroA);
                        break;
                    case VESK_INTEGER:
                    case VESK_REAL: {
                        uint64_t bits;
                        memcpy(&bits, block.data() + 16, sizeof bits);
                        EXPECT_EQ(Hex16(bits), Hex16(sent));
                        break;
                    }
                    case VESK_MESSAGE:
                        EXPECT_STREQ(reinterpret_cast<const char*>(block.data() + 16),
                                     isFloat ? v.textR : v.textA);
                        break;
                }
            }
        }
    }
    for (int value : kIntegerTexts) {
        const std::vector<uint8_t> block = LoggedBlock(log[n++]);
        ASSERT_EQ(block.size(), 160u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 16)),
                  std::to_string(value) + ".00000000");
    }
}

const ClientCase kClients[] = {
    {"AllMasked037F_C", 0x037F, "C", "."},
    {"AllMasked037F_German", 0x037F, "German", ","},
    {"AllMasked037F_French", 0x037F, "French", ","},
    {"DoublePrecision027F_C", 0x027F, "C", "."},
    {"DoublePrecision027F_German", 0x027F, "German", ","},
    {"DoublePrecision027F_French", 0x027F, "French", ","},
    {"Delphi1332_C", 0x1332, "C", "."},
    {"Delphi1332_German", 0x1332, "German", ","},
    {"Delphi1332_French", 0x1332, "French", ","},
    {"FreePascal1372_C", 0x1372, "C", "."},
    {"FreePascal1372_German", 0x1372, "German", ","},
    {"FreePascal1372_French", 0x1372, "French", ","},
    {"UnderflowUnmasked1362_C", 0x1362, "C", "."},
    {"DenormalUnmasked1370_C", 0x1370, "C", "."},
};

INSTANTIATE_TEST_SUITE_P(ControlWordsAndLocales, Client, ::testing::ValuesIn(kClients),
                         [](const ::testing::TestParamInfo<ClientCase>& info) {
                             return std::string(info.param.description);
                         });

/* The 16-bit results as a caller reads them that declares 32 bits. */
TEST(WordResults, ReadZeroExtendedByACallerThatDeclaresThirtyTwoBits) {
    HMODULE vesk = GetModuleHandleA("VESK.dll");
    ASSERT_NE(vesk, nullptr);
    using FieldType32 = DWORD(WINAPI*)(HPT);
    using Quality32 = DWORD(WINAPI*)(ACCID, HPT);
    auto fieldType = vesk_test::EntryAs<FieldType32>(GetProcAddress(vesk, "VeskGetFieldType"));
    auto quality = vesk_test::EntryAs<Quality32>(GetProcAddress(vesk, "VeskGetQuality"));
    ASSERT_NE(fieldType, nullptr);
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(fieldType(nullptr), 0xFFFFu);
    EXPECT_EQ(quality(nullptr, nullptr), 0u);
}

TEST(Version, MacrosMatchTheVersionTextAndTheVersionResource) {
    char text[32];
    snprintf(text, sizeof text, "%d.%d.%d", VESK_VERSION_MAJOR, VESK_VERSION_MINOR,
             VESK_VERSION_PATCH);
    EXPECT_STREQ(VeskVersion(), text);

    char path[MAX_PATH];
    ASSERT_NE(GetModuleFileNameA(GetModuleHandleA("VESK.dll"), path, sizeof path), 0u);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_NE(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS,
              static_cast<DWORD>(VESK_VERSION_MAJOR << 16 | VESK_VERSION_MINOR));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(VESK_VERSION_PATCH << 16));
    char* fileVersion = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904b0\\FileVersion",
                               reinterpret_cast<void**>(&fileVersion), &length));
    EXPECT_STREQ(fileVersion, text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--child") == 0) {
        return Child(static_cast<uint16_t>(strtoul(argv[2], nullptr, 16)), argv[3]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
