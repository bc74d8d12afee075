/*
 * The core of `vesk serve` on the host library: the JSON reader, the write
 * patterns, the options, and the server's answers and events for whole
 * request lines. The commands, text and reading helpers it builds on are
 * compiled into this program by vesk_cli_test.cpp.
 */
#include <string>
#include <vector>

#include "tests/host/fixture.h"
#include "tools/kit/field_catalogue.h"
#include "tools/kit/json.h"
#include "tools/vesk/serve.h"

namespace vesk {
namespace {

using cli::JsonValue;

// One document for the JSON reader and the outcome it must have. The text is a std::string rather
// than a C string because one case carries a NUL byte in its middle.
struct JsonCase {
    const char* description;
    std::string text;
    bool ok;
    std::string firstString; /* the bytes of the first string member, when ok */
};
// GoogleTest finds this overload by the argument's type, so a failing case is shown by its
// description instead of as a dump of the struct's bytes.
void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.description;
}

// U+00E9 and U+20AC must come out as the single bytes E9 and 80, their places in Windows-1252,
// whether they arrive as escapes or as UTF-8. The malformed UTF-8 is chosen to catch lax decoding:
// F4 90 80 80 works out to 0x110000, one past the last code point, and F9 80 80 80 would pass as
// 0x40000 if the lead byte were masked without being checked. Sixteen nested arrays are accepted
// and seventeen refused. NulByte states its length of 9, as the literal would otherwise end at the
// NUL.
const JsonCase kJsonCases[] = {
    {"PlainObject", R"({"a":"x","b":[1,-2.5e3,true,false,null]})", true, "x"},
    {"EscapesAndCodePage", R"({"a":"\"\\\/\b\f\n\r\t\u00e9\u20ac"})", true,
     "\"\\/\b\f\n\r\t\xe9\x80"},
    {"Utf8ToCodePage", "{\"a\":\"\xc3\xa9\xe2\x82\xac\"}", true, "\xe9\x80"},
    {"Whitespace", " \t{ \"a\" : \"\" } \r\n", true, ""},
    {"Empty", "", false, ""},
    {"Unclosed", R"({"a":"x")", false, ""},
    {"UnclosedString", R"({"a":"x})", false, ""},
    {"Trailing", R"({"a":1} x)", false, ""},
    {"TrailingComma", R"({"a":1,})", false, ""},
    {"DuplicateKey", R"({"a":1,"a":2})", false, ""},
    {"LeadingZero", R"({"a":01})", false, ""},
    {"BareDot", R"({"a":1.})", false, ""},
    {"Infinite", R"({"a":1e400})", false, ""},
    {"ControlInString", "{\"a\":\"x\ty\"}", false, ""},
    {"BadEscape", R"({"a":"\x"})", false, ""},
    {"ShortUnicodeEscape", R"({"a":"\u12"})", false, ""},
    {"OverlongUtf8", "{\"a\":\"\xc0\xaf\"}", false, ""},
    {"Utf8Surrogate", "{\"a\":\"\xed\xa0\x80\"}", false, ""},
    {"OverlongThreeBytes", "{\"a\":\"\xe0\x80\xaf\"}", false, ""},
    {"OverlongFourBytes", "{\"a\":\"\xf0\x80\x80\xaf\"}", false, ""},
    {"AboveTheLastCodePoint", "{\"a\":\"\xf4\x90\x80\x80\"}", false, ""},
    {"LeadF8", "{\"a\":\"\xf8\x88\x80\x80\x80\"}", false, ""},
    {"LeadF9AsIfFourBytes", "{\"a\":\"\xf9\x80\x80\x80\"}", false, ""},
    {"LeadFCAsIfFourBytes", "{\"a\":\"\xfc\x80\x80\x80\"}", false, ""},
    {"LeadFC", "{\"a\":\"\xfc\x84\x80\x80\x80\x80\"}", false, ""},
    {"TruncatedUtf8", "{\"a\":\"\xe2\x82", false, ""},
    {"NulByte", std::string("{\"a\":\"\0\"}", 9), false, ""},
    {"DeepNesting", std::string(17, '[') + std::string(17, ']'), false, ""},
    {"NestingAtTheLimit", std::string(16, '[') + std::string(16, ']'), true, ""},
    {"SingleQuotes", "{'a':1}", false, ""},
    {"BareWord", "{\"a\":nul}", false, ""},
};

class JsonReader : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonReader, AcceptsJsonAndNothingElse) {
    const JsonCase& c = GetParam();
    JsonValue v;
    std::string error;
    // Accepted and refused cases share this check; the reader's own error text is printed when a
    // document that should pass does not.
    ASSERT_EQ(cli::ParseJson(c.text, &v, &error), c.ok) << error;
    if (!c.ok) {
        // A refusal has to explain itself: returning false with an empty error would leave the
        // caller nothing to report.
        EXPECT_FALSE(error.empty());
        return;
    }
    // The nesting case that passes is an array and has no members, so only objects are compared.
    // The size check comes first because members[0] on an empty list would be undefined.
    if (v.type == JsonValue::kObject) {
        ASSERT_FALSE(v.members.empty());
        EXPECT_EQ(v.members[0].second.text, c.firstString);
    }
}

// The description becomes the suffix of the test's name. GoogleTest takes only letters, digits and
// underscores there and wants each name once, so a new case needs a unique description without
// spaces.
INSTANTIATE_TEST_SUITE_P(Cases, JsonReader, ::testing::ValuesIn(kJsonCases),
                         [](const auto& info) { return std::string(info.param.description); });

TEST(JsonReaderLimits, ManyKeysAndForeignCharacters) {
    std::string many = "{";
    // Builds "k0":1,"k1":1 and so on up to k64. The keys all differ, so the refusal comes from
    // their number and not from the rule against duplicate keys.
    for (int i = 0; i < 65; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    many += "}";
    JsonValue v;
    std::string error;
    EXPECT_FALSE(cli::ParseJson(many, &v, &error)) << "65 keys";
    // U+4E2D has no byte in the code page. That is no syntax error: the document still parses, and
    // the string is marked as not representable so that the caller can decide what to do with it.
    ASSERT_TRUE(cli::ParseJson(R"({"a":"x\u4e2dy"})", &v, &error));
    EXPECT_FALSE(v.members[0].second.representable);
    // The same value object is parsed into again, so the reader must replace the old members
    // rather than append to them. The number is kept twice, as the text that was written and as a
    // double; -125 is exact in binary, which is why a plain equality check will do.
    ASSERT_TRUE(cli::ParseJson(R"({"n":-12.50e1})", &v, &error));
    EXPECT_EQ(v.members[0].second.numberText, "-12.50e1");
    EXPECT_EQ(v.members[0].second.number, -125.0);
}

TEST(ServeGlob, MatchesTheWholeNameCaseCounting) {
    // A star takes any run of characters, an empty one too, and a question mark takes exactly one,
    // so "Pump?" fails on "Pump12". In "aXbYbZc" the pattern "a*b*c" has two places for its b and
    // must still reach the final c. Nothing may be left over: the last s of "Tank1Levels" is
    // enough to refuse it.
    struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"Pump1.*", "Pump1.HiLimit", true},
        {"Pump1.*", "Pump1", false},
        {"Pump1.*", "pump1.HiLimit", false},
        {"Pump?", "Pump1", true},
        {"Pump?", "Pump12", false},
        {"*Level", "Tank1Level", true},
        {"*", "", true},
        {"Tank*Level", "Tank1Level", true},
        {"Tank*Level", "Tank1Levels", false},
        {"a*b*c", "aXbYbZc", true},
        {"Status", "StatusX", false},
    };
    for (const auto& c : cases) {
        // With false as the last argument letter case counts, as the row with "pump1.HiLimit"
        // shows.
        EXPECT_EQ(cli::MatchesGlob(c.pattern, c.name, false), c.match)
            << c.pattern << " " << c.name;
    }
}

TEST(ServeOptions, ParseOrRefuse) {
    cli::ServeConfig config;
    bool help = false;
    std::string error;
    // --allow-write collects patterns until the next option begins, so both "A*" and "B" belong to
    // it and --max-line is read as an option again.
    ASSERT_TRUE(cli::ParseServeArguments(
        {"--port", "0", "--allow-write", "A*", "B", "--max-line", "2048", "--exit-on-eof"}, &config,
        &help, &error))
        << error;
    EXPECT_EQ(config.port, 0);
    EXPECT_EQ(config.allowWrite, (std::vector<std::string>{"A*", "B"}));
    EXPECT_EQ(config.limits.maxLine, 2048u);
    EXPECT_TRUE(config.exitOnEof);
    // The config still holds the values of the parse before. An empty command line must bring back
    // the defaults, above all an empty write list, so parsing may not build on what the caller
    // passes in.
    ASSERT_TRUE(cli::ParseServeArguments({}, &config, &help, &error));
    EXPECT_EQ(config.port, cli::kServeDefaultPort);
    EXPECT_TRUE(config.allowWrite.empty()) << "read-only unless told";
    // The refused lines cover a port above 65535, options without their value, an unknown option,
    // a line limit that is too small and a stray word. In "--allow-write --port 1" the next option
    // must not be swallowed as a pattern.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--port", "70000"},
                                               {"--port"},
                                               {"--allow-write"},
                                               {"--allow-write", "--port", "1"},
                                               {"--bind", "0.0.0.0"},
                                               {"--max-line", "10"},
                                               {"extra"}}) {
        EXPECT_FALSE(cli::ParseServeArguments(bad, &config, &help, &error)) << bad[0];
    }
}

// Gives each test a fresh simulated runtime with two tags, a recovery object watching it and a
// server on top. Tests drive the server directly, without sockets, and pass the time in
// themselves, so timeouts are exact and need no waiting.
class ServerTest : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        pump = host::AddTag("Pump1", VESK_REAL);
        host::TagAt(pump).analog = 12.5;
        // Field 17 is HiLimit, the number the fields request reports for that name; reads of
        // Pump1.HiLimit therefore start at 80.
        host::TagAt(pump).fields[17].analog = 80;
        status = host::AddTag("Status", VESK_MESSAGE);
        host::TagAt(status).message = "idle";
        VeskRecoveryOptions o = {};
        o.clientWindow = client;
        // A lambda without captures converts to a plain function pointer, so the fixture travels
        // through the context. The server is looked up anew at each event, which lets a test
        // replace it and keep the same recovery; no event may arrive while the pointer is empty.
        o.callback = [](void* self, int event, int cause) {
            static_cast<ServerTest*>(self)->server->OnRecoveryEvent(event, cause, 0);
        };
        o.context = this;
        recovery = VeskRecoveryCreate(&o, 0);
        // The pattern needs the dot, so the fields of Pump1 may be written but Pump1 itself may
        // not. The refusal tests rest on that difference.
        config.allowWrite = {"Pump1.*", "Status"};
        // Small limits keep the tests short: a third authorized connection is already one too
        // many, and a line of 1500 bytes is over the length allowed.
        config.limits.maxConnections = 2;
        config.limits.maxLine = 1024;
        server.reset(new cli::Server(config, "secret", recovery));
    }
    void TearDown() override {
        // The server works through the recovery, so it has to go first. With both gone no heap may
        // be left, which makes every test of this fixture a leak check as well; the count is taken
        // before the base class clears up.
        server.reset();
        VeskRecoveryDestroy(recovery);
        EXPECT_EQ(host::LiveHeaps(), 0);
        LibraryTest::TearDown();
    }

    /* Sends the lines and returns what came out, line by line. */
    std::vector<std::string> Say(int id, const std::string& text, DWORD nowMs = 0) {
        // An empty text is allowed and simply collects what scans or recovery events have queued
        // since the last call.
        server->Receive(id, text.data(), text.size(), nowMs);
        std::string* out = server->Outbox(id);
        std::vector<std::string> lines;
        size_t start = 0, end;
        // Only lines ended by a newline are returned, without it. The outbox pointer can be null,
        // in which case the result is empty.
        while (out && (end = out->find('\n', start)) != std::string::npos) {
            lines.push_back(out->substr(start, end - start));
            start = end + 1;
        }
        // Emptied so that the next call returns new output alone; the line counts in the tests
        // depend on it.
        if (out) out->clear();
        return lines;
    }

    // Opens a connection and shows the right token at the same moment. It uses EXPECT throughout
    // because ASSERT returns without a value and does not compile in a function that returns one.
    int Authorized(DWORD nowMs = 0) {
        int id = server->Open(nowMs);
        EXPECT_GT(id, 0);
        std::vector<std::string> lines = Say(id, "{\"op\":\"auth\",\"token\":\"secret\"}\n", nowMs);
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].find("{\"ok\":true"), 0u) << lines[0];
        return id;
    }

    // The tag indexes as the runtime hands them out; change reports name a tag by the same number.
    WORD pump = 0, status = 0;
    cli::ServeConfig config;
    VeskRecovery* recovery = nullptr;
    std::unique_ptr<cli::Server> server;
};

TEST_F(ServerTest, WithoutTheTokenOneErrorThenClosed) {
    int id = server->Open(0);
    std::vector<std::string> lines =
        Say(id, "{\"op\":\"read\",\"points\":[\"Pump1\"]}\n{\"op\":\"ping\"}\n");
    ASSERT_EQ(lines.size(), 1u) << "nothing after the refusal is answered";
    EXPECT_NE(lines[0].find("\"code\":\"unauthorized\""), std::string::npos);
    // Closing only marks the connection. It and its outbox stay until Close is called, which
    // leaves the caller time to send the error.
    EXPECT_TRUE(server->Closing(id));
    /* Only the whole token opens: none of its prefixes, the empty one
     * included, nor anything longer or of another case. */
    for (const char* token : {"", "s", "secre", "secretx", "secreT", "SECRET"}) {
        // Each token gets a connection of its own, because the first wrong one ends the
        // conversation.
        int wrong = server->Open(0);
        std::vector<std::string> answer =
            Say(wrong, "{\"op\":\"auth\",\"token\":\"" + std::string(token) + "\"}\n");
        ASSERT_EQ(answer.size(), 1u) << token;
        EXPECT_NE(answer[0].find("unauthorized"), std::string::npos) << token;
        EXPECT_TRUE(server->Closing(wrong)) << token;
        server->Close(wrong);
    }
    // A request without a token member is refused like a wrong token, not as a malformed request.
    int missing = server->Open(0);
    EXPECT_NE(Say(missing, "{\"op\":\"auth\"}\n")[0].find("unauthorized"), std::string::npos);
}

TEST_F(ServerTest, AConnectionWithoutTheTokenInTimeIsClosed) {
    // The counter wraps 4096 ms after this start, so start + 10000 is the small number 5904. Ages
    // must be taken as unsigned differences; comparing the tick values themselves would go wrong
    // from there on.
    const DWORD start = 0xFFFFF000u; /* the tick count wraps meanwhile */
    int idle = server->Open(start);
    int authorized = Authorized(start);
    // The wait ends at exactly 2000 ms: one millisecond less leaves the connection open.
    server->Expire(start + 1999);
    EXPECT_FALSE(server->Closing(idle)) << "within the wait";
    server->Expire(start + 2000);
    ASSERT_TRUE(server->Closing(idle));
    EXPECT_NE(server->Outbox(idle)->find("\"code\":\"auth-timeout\""), std::string::npos);
    /* Opened at the same moment, the authorized one outlives every wait. */
    for (DWORD later : {start + 2000, start + 10000, start + 10001, start + 3600000}) {
        server->Expire(later);
        EXPECT_FALSE(server->Closing(authorized)) << "an authorized connection stays, " << later;
    }
    server->Close(idle);
    EXPECT_GT(server->Open(start + 10000), 0) << "its place is free again";
}

/* Idle connections that never send the token hold only places of their
 * own: a client that shows the token gets in and is never pushed out. */
TEST_F(ServerTest, ConnectionsWithoutTheTokenCannotLockClientsOut) {
    // The server is taken down before the limits change and built again on the same recovery, so
    // the new settings hold from its first connection.
    server.reset();
    config.limits.evictAfterMs = 250;
    server.reset(new cli::Server(config, "secret", recovery));
    std::vector<int> idle;
    // The eight are opened at 100 to 107, which gives them a clear order of age. At 200 the oldest
    // has had 100 ms of its 250, so the ninth is turned away with -1 and has no outbox; the
    // refusal line is there for the caller to send.
    for (int i = 0; i < 8; ++i) idle.push_back(server->Open(100 + i));
    for (int id : idle) EXPECT_GT(id, 0);
    EXPECT_EQ(server->Open(200), -1) << "none of the eight is old enough to make way";
    EXPECT_NE(server->RefusalLine().find("too-many-connections"), std::string::npos);

    /* A newcomer takes the place of the oldest once that one had its chance. */
    int real = Authorized(100 + 250);
    // At 350 the first connection is exactly 250 ms old and makes way, while the second is at 249.
    // Just one is pushed out for one newcomer.
    ASSERT_TRUE(server->Closing(idle[0]));
    EXPECT_NE(server->Outbox(idle[0])->find("too-many-connections"), std::string::npos);
    for (size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(server->Closing(idle[i])) << i;
    server->Close(idle[0]);
    EXPECT_NE(Say(real, "{\"op\":\"read\",\"points\":[\"Pump1\"]}\n", 400)[0].find("\"ok\":true"),
              std::string::npos);

    /* Eight more idle ones, long after: they push out idle ones, never the
     * authorized connection. */
    for (int i = 0; i < 8; ++i) EXPECT_GT(server->Open(5000 + 300 * i), 0) << i;
    // At 7400 the newcomers of 5000 and 5300 have passed the 2000 ms wait. The authorized
    // connection is far older than they are and must not be touched by the same sweep.
    server->Expire(5000 + 300 * 8);
    EXPECT_FALSE(server->Closing(real));
    int second = Authorized(8000);
    EXPECT_FALSE(server->Closing(second));

    /* The authorized places are their own limit too (two here). */
    int third = server->Open(20000);
    ASSERT_GT(third, 0);
    std::vector<std::string> lines = Say(third, "{\"op\":\"auth\",\"token\":\"secret\"}\n", 20000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("too-many-connections"), std::string::npos) << lines[0];
    EXPECT_TRUE(server->Closing(third));
    server->Close(third);
    server->Close(second);
    EXPECT_GT(Authorized(20001), 0) << "a place given back is free again";
}

/* With the default, the oldest connection without the token always makes
 * way: a newcomer is pushed out only by eight newer ones, more than the
 * loop takes in a turn, so its token is read first. */
TEST_F(ServerTest, TheOldestWithoutTheTokenMakesWay) {
    // If the loop accepted eight or more in one turn, a newcomer could be pushed out before its
    // first line was read.
    EXPECT_LT(server->AcceptsPerTurn(), 8);
    std::vector<int> ids;
    for (int i = 0; i < 16; ++i) ids.push_back(server->Open(1000));
    for (int i = 0; i < 16; ++i) {
        ASSERT_GT(ids[i], 0);
        // All sixteen open in the same millisecond, so the default asks for no minimum age.
        // Numbers 0 to 7 make way one by one for 8 to 15.
        EXPECT_EQ(server->Closing(ids[i]), i < 8) << i;
    }
    EXPECT_NE(server->Outbox(ids[0])->find("too-many-connections"), std::string::npos);
    // Number 8 is now the oldest one waiting and next in line to be pushed out; showing the token
    // takes it out of that order, as the sixteen further openings prove.
    std::vector<std::string> lines = Say(ids[8], "{\"op\":\"auth\",\"token\":\"secret\"}\n", 1000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"ok\":true"), std::string::npos) << lines[0];
    for (int i = 0; i < 16; ++i) server->Open(1000);
    EXPECT_FALSE(server->Closing(ids[8])) << "authorized, it no longer takes part";
}

/* Without the token, a line too long for the server closes the
 * connection, whether it ends or not. */
TEST_F(ServerTest, AnOverlongLineWithoutTheTokenClosesTheConnection) {
    // Both texts exceed the limit of 1024. The first has no newline, so the server must act on the
    // length alone and not wait for an end that may never come.
    for (const std::string& text : {std::string(1500, 'x'), std::string(1500, 'x') + "\n"}) {
        int id = server->Open(0);
        std::vector<std::string> lines = Say(id, text);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("line-too-long"), std::string::npos);
        EXPECT_TRUE(server->Closing(id)) << text.size();
        server->Close(id);
    }
}

TEST_F(ServerTest, ReadsWritesAndRefusesWithoutChangingAnything) {
    int id = Authorized();
    std::vector<std::string> lines =
        Say(id, "{\"id\":1,\"op\":\"read\",\"points\":[\"Pump1\",\"Pump1.HiLimit\",\"Nope\"]}\n");
    ASSERT_EQ(lines.size(), 1u);
    // The id is echoed in front and the values follow the order of the points asked for. An
    // unknown point gets an error in its own place and does not spoil the others.
    EXPECT_NE(lines[0].find("{\"id\":1,\"ok\":true,\"values\":[{\"point\":\"Pump1\",\"type\":"
                            "\"real\",\"value\":12.5,"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("{\"point\":\"Nope\",\"error\":{\"code\":\"unknown-point\""),
              std::string::npos);

    // Commands sent so far are forgotten, so that the counts below speak of these writes alone.
    host::ClearSentCommands();
    // The codes also fix the order of the checks. "Pump1.Nope" passes the permission and fails as
    // unknown, whereas "Pump1" exists and is still forbidden. With "as":"M" a number is a bad
    // value, while a text fits and fails only because the field cannot be written that way.
    struct {
        const char* request;
        const char* code;
    } refused[] = {
        {R"({"op":"write","point":"Pump1","value":1})", "forbidden"},
        {R"({"op":"write","point":"Pump1.HiLimit","value":"hot"})", "bad-value"},
        {R"({"op":"write","point":"Pump1.HiLimit","value":true})", "bad-value"},
        {R"({"op":"write","point":"Status","value":3})", "bad-value"},
        {R"({"op":"write","point":"Pump1.HiLimit","value":1,"as":"M"})", "bad-value"},
        {R"({"op":"write","point":"Pump1.HiLimit","value":"x","as":"M"})", "not-writable"},
        {R"({"op":"write","point":"Pump1.Nope","value":1})", "unknown-point"},
        {R"({"op":"ack","point":"Pump1","text":"x"})", "forbidden"},
        /* The permission counts letter case, though the runtime's names do
         * not: a pattern allows what it names and nothing else. */
        {R"({"op":"write","point":"pump1.HiLimit","value":1})", "forbidden"},
        {R"({"op":"write","point":"PUMP1.HILIMIT","value":1})", "forbidden"},
        {R"({"op":"write","point":"status","value":"x"})", "forbidden"},
        {R"({"op":"ack","point":"pump1.HiLimit","text":"x"})", "forbidden"},
    };
    for (const auto& r : refused) {
        lines = Say(id, std::string(r.request) + "\n");
        ASSERT_EQ(lines.size(), 1u) << r.request;
        EXPECT_NE(lines[0].find(std::string("\"code\":\"") + r.code + "\""), std::string::npos)
            << r.request << " -> " << lines[0];
    }
    EXPECT_TRUE(host::SentCommands().empty()) << "no refused request sent a command";

    // Without "as" the server picks the form itself, here A for a number, and the answer says
    // which it took.
    lines = Say(id, "{\"op\":\"write\",\"point\":\"Pump1.HiLimit\",\"value\":42.5}\n");
    EXPECT_EQ(lines[0],
              "{\"ok\":true,\"point\":\"Pump1.HiLimit\",\"as\":\"A\",\"view\":137,"
              "\"processed\":true}");
    EXPECT_EQ(host::SentCommands().size(), 1u);
    // Makes the next command come back unprocessed while the runtime stays available.
    host::FailNth(host::Fault::kCommandProcess, 1);
    /* Unprocessed on a connection that still works: the runtime refused
     * this write, the access stays up, and the answer tells the truth. */
    lines = Say(id, "{\"op\":\"write\",\"point\":\"Status\",\"value\":\"busy\"}\n");
    ASSERT_EQ(lines.size(), 1u) << lines[0];
    EXPECT_NE(lines[0].find("\"processed\":false"), std::string::npos) << lines[0];
    EXPECT_TRUE(VeskRecoveryIsUp(recovery));
}

/* A change report names a tag index: the subscribed points of that tag are
 * read alone; a report of no subscribed tag reads nothing and tells the
 * caller to scan. */
TEST_F(ServerTest, AChangeReportReadsTheSubscribedPointsOfItsTagAlone) {
    int id = Authorized();
    ASSERT_EQ(Say(id, "{\"op\":\"subscribe\",\"points\":[\"Pump1\",\"Status\"]}\n").size(), 1u);
    host::TagAt(pump).analog = 13;
    host::TagAt(status).message = "running";
    // The pump has changed too, but the report names only the status tag, so its change has to
    // stay pending for a later scan.
    EXPECT_TRUE(server->ScanReported(status, 0));
    std::vector<std::string> lines = Say(id, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"point\":\"Status\",\"type\":\"message\",\"value\":\"running\""),
              std::string::npos)
        << lines[0];
    EXPECT_FALSE(server->ScanReported(status, 0)) << "read already: no change left";
    EXPECT_FALSE(server->ScanReported(0, 0));
    // Cut to 16 bits this would be the pump's index, and the pump still has an unread change. An
    // index that is not checked in full would therefore return true here.
    EXPECT_FALSE(server->ScanReported(0x10000u + pump, 0));
    EXPECT_FALSE(server->ScanReported(host::AddTag("Other", VESK_REAL), 0));
    EXPECT_TRUE(Say(id, "").empty());
    // The full scan now delivers the pump's change, which shows that the earlier reports neither
    // sent nor lost it.
    server->Scan(0);
    lines = Say(id, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"point\":\"Pump1\""), std::string::npos) << lines[0];
}

TEST_F(ServerTest, SubscribersGetChangesInSequenceAndTheRuntimesComingsAndGoings) {
    int id = Authorized();
    std::vector<std::string> lines =
        Say(id, "{\"op\":\"subscribe\",\"points\":[\"Pump1\",\"Status\"]}\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("{\"ok\":true,\"subscription\":1,\"seq\":0,\"values\":[{\"point\":"
                            "\"Pump1\""),
              0u)
        << lines[0];
    server->Scan(0);
    EXPECT_TRUE(Say(id, "").empty()) << "nothing changed";

    // Each change is followed by its own scan, so the order of the two events is fixed by the
    // test.
    host::TagAt(pump).analog = 13;
    server->Scan(0);
    host::TagAt(status).message = "running";
    server->Scan(0);
    lines = Say(id, "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].find("{\"event\":\"change\",\"subscription\":1,\"point\":\"Pump1\","
                            "\"type\":\"real\",\"value\":13,"),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("\"seq\":1}"), std::string::npos);
    EXPECT_NE(lines[1].find("\"seq\":2}"), std::string::npos);

    // The recovery calls back into the server, which queues the event at once. It therefore stands
    // before the answer to the read that follows and takes number 3 of the same sequence.
    VeskRecoveryNotOk(recovery, 0);
    lines = Say(id, "{\"op\":\"read\",\"points\":[\"Pump1\"]}\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "{\"event\":\"down\",\"reason\":\"the runtime's database went down\",\"seq\":3}");
    EXPECT_NE(lines[1].find("\"code\":\"runtime-down\""), std::string::npos) << lines[1];
    // After the recovery every subscribed point is sent again, changed or not, since a subscriber
    // cannot know what it missed: number 4 for the recovery, then 5 and 6 for the two points.
    VeskRecoveryPoll(recovery, 1000);
    lines = Say(id, "");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "{\"event\":\"recovered\",\"seq\":4}");
    EXPECT_NE(lines[1].find("\"point\":\"Pump1\""), std::string::npos);
    EXPECT_NE(lines[2].find("\"seq\":6}"), std::string::npos);

    EXPECT_EQ(Say(id, "{\"op\":\"unsubscribe\",\"subscription\":1}\n")[0],
              "{\"ok\":true,\"subscription\":1}");
    EXPECT_EQ(server->SubscribedPoints(), 0u);
}

/* One change, one event body for every subscription that shows it, each
 * with its own subscription and its connection's own sequence; a point a
 * newcomer subscribes to still brings the change since the last scan to
 * those who watched it before. */
TEST_F(ServerTest, EveryWatcherGetsTheChangeUnderItsOwnSubscriptionAndSequence) {
    int first = Authorized();
    ASSERT_EQ(Say(first, "{\"op\":\"subscribe\",\"points\":[\"Pump1\"]}\n").size(), 1u);
    // The change falls between the first subscription and the newcomer's. The newcomer's answer
    // already shows 13, and that fresh reading must not count as seen for the first connection.
    host::TagAt(pump).analog = 13;
    int second = Authorized();
    std::vector<std::string> lines =
        Say(second,
            "{\"op\":\"subscribe\",\"points\":[\"Status\"]}\n"
            "{\"op\":\"subscribe\",\"points\":[\"Status\",\"Pump1\"]}\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"point\":\"Pump1\",\"type\":\"real\",\"value\":13,"),
              std::string::npos)
        << lines[1];
    server->Scan(0);
    lines = Say(first, "");
    ASSERT_EQ(lines.size(), 1u) << "the change before the newcomer came";
    // Cuts the line before its sequence number, the part that belongs to the connection. What is
    // left can be compared with the event the other connection gets.
    const std::string body = lines[0].substr(0, lines[0].rfind(",\"seq\":"));
    EXPECT_EQ(body.find("{\"event\":\"change\",\"subscription\":1,\"point\":\"Pump1\","), 0u)
        << lines[0];
    EXPECT_EQ(lines[0].substr(body.size()), ",\"seq\":1}");
    lines = Say(second, "");
    ASSERT_EQ(lines.size(), 1u) << lines[0];
    // The expected line is built from the first one: the same text from the point onwards, under
    // subscription 2. The newcomer gets this event although its subscribe answer had shown the
    // value.
    EXPECT_EQ(lines[0], "{\"event\":\"change\",\"subscription\":2" +
                            body.substr(body.find(",\"point\":")) + ",\"seq\":1}");

    host::TagAt(pump).analog = 14;
    host::TagAt(status).message = "running";
    server->Scan(0);
    lines = Say(second, "");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].find("{\"event\":\"change\",\"subscription\":1,\"point\":\"Status\""), 0u)
        << lines[0];
    EXPECT_EQ(lines[1].find("{\"event\":\"change\",\"subscription\":2,\"point\":\"Status\""), 0u)
        << lines[1];
    EXPECT_EQ(lines[2].find("{\"event\":\"change\",\"subscription\":2,\"point\":\"Pump1\""), 0u)
        << lines[2];
    // Its three events are numbered 2, 3 and 4 across both subscriptions, while the first
    // connection is only at 2: the count belongs to the connection, not to the subscription or the
    // server.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].substr(lines[i].rfind(",\"seq\":")),
                  ",\"seq\":" + std::to_string(i + 2) + "}");
    }
    lines = Say(first, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"value\":14,"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(",\"seq\":2}"), std::string::npos) << lines[0];
}

/* With the handle cache full a write makes a handle of its own; when the
 * write comes back unprocessed because the runtime went away, the access
 * goes down with every handle, and the write must not delete its handle a
 * second time. */
TEST_F(ServerTest, UnprocessedWriteOnAHandleOfItsOwn) {
    server.reset();
    config.limits.maxCachedPoints = 0;
    server.reset(new cli::Server(config, "secret", recovery));
    int id = Authorized();
    const int heaps = host::LiveHeaps();
    host::FailNth(host::Fault::kCommandProcess, 1);
    // Takes the database away while the command is under way, so the write finds the runtime gone
    // as soon as it returns.
    host::OnCommand([](void*) { host::SetRdbAvailable(false); });
    std::vector<std::string> lines =
        Say(id, "{\"op\":\"write\",\"point\":\"Pump1.HiLimit\",\"value\":1}\n");
    // Two lines instead of the single one a refused write gives while the runtime is up; the
    // answer to the write comes last.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"processed\":false"), std::string::npos) << lines[1];
    EXPECT_LT(host::LiveHeaps(), heaps) << "the access went down with its heap";
    // The hook has to go before the next write, or that one would take the runtime down again.
    host::OnCommand(nullptr);
    host::SetRdbAvailable(true);
    VeskRecoveryPoll(recovery, 1000);
    EXPECT_TRUE(VeskRecoveryIsUp(recovery));
    lines = Say(id, "{\"op\":\"write\",\"point\":\"Pump1.HiLimit\",\"value\":2}\n");
    EXPECT_NE(lines.back().find("\"processed\":true"), std::string::npos) << lines.back();
    // Back to the count taken at the start: the new access brought one heap set up again and
    // nothing of the lost one remains.
    EXPECT_EQ(host::LiveHeaps(), heaps);
}

/* Past the handle cache every request makes handles of its own; each goes
 * with its request, read, write or acknowledgement alike. */
TEST_F(ServerTest, RequestsPastTheCacheLeaveNoHandleBehind) {
    server.reset();
    config.limits.maxCachedPoints = 0;
    server.reset(new cli::Server(config, "secret", recovery));
    int id = Authorized();
    auto handles = [&] {
        int n = 0;
        // The access is fetched from the recovery on each call and its list of handles walked to
        // the end.
        for (HPT p = VeskRecoveryAccess(recovery)->hptList; p != nullptr; p = p->next) ++n;
        return n;
    };
    const int before = handles();
    // One of the writes carries a text for a numeric field, so a request that ends in an error is
    // held to the same count as one that succeeds.
    const char* requests[] = {
        "{\"op\":\"read\",\"points\":[\"Pump1\",\"Pump1.HiLimit\",\"Status\"]}\n",
        "{\"op\":\"write\",\"point\":\"Pump1.HiLimit\",\"value\":3}\n",
        "{\"op\":\"write\",\"point\":\"Pump1.HiLimit\",\"value\":\"warm\"}\n",
        "{\"op\":\"ack\",\"point\":\"Pump1\",\"text\":\"seen\"}\n",
    };
    for (const char* request : requests) {
        std::vector<std::string> lines = Say(id, request);
        ASSERT_EQ(lines.size(), 1u) << request;
        EXPECT_EQ(handles(), before) << request << lines[0];
    }
}

TEST_F(ServerTest, LongLinesSplitInputAndTheConnectionLimit) {
    int id = Authorized();
    std::string huge = "{\"op\":\"read\",\"points\":[\"" + std::string(3000, 'x') + "\"]}";
    // The error comes as soon as the limit is passed, before any newline. Unlike a connection
    // without the token, an authorized one stays open.
    std::vector<std::string> lines = Say(id, huge.substr(0, 1500));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("line-too-long"), std::string::npos);
    EXPECT_TRUE(Say(id, huge.substr(1500) + "\n").empty()) << "the rest of the line is skipped";
    /* A request that arrives in pieces is answered once it is whole. */
    EXPECT_TRUE(Say(id, "{\"op\":\"pi").empty());
    // The second piece completes the line and the carriage return before the newline is dropped.
    // An id may be a string and is given back as one.
    lines = Say(id, "ng\",\"id\":\"x\"}\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"id\":\"x\",\"ok\":true,\"up\":true}"}));
}

/* The handles a connection's requests take are given back: a read past
 * the cache's size, a subscribe that fails part way, a connection that
 * closes with its subscriptions. */
int Handles(ACCID a) {
    int n = 0;
    for (VeskPoint* p = a->hptList; p != nullptr; p = p->next) ++n;
    return n;
}

TEST_F(ServerTest, RequestsGiveTheirHandlesBack) {
    server.reset();
    config.limits.maxCachedPoints = 0;
    server.reset(new cli::Server(config, "secret", recovery));
    int id = Authorized();
    ACCID a = VeskRecoveryAccess(recovery);
    const int before = Handles(a);
    std::vector<std::string> lines =
        Say(id, "{\"op\":\"read\",\"points\":[\"Pump1\",\"Pump1.HiLimit\",\"Nope\"]}\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"value\":80"), std::string::npos) << lines[0];
    EXPECT_EQ(Handles(a), before) << "a read past the cache keeps no handle";

    // The first two points are good and the third is not, so handles already taken for them have
    // to be returned before the error is sent.
    lines = Say(id, "{\"op\":\"subscribe\",\"points\":[\"Pump1\",\"Status\",\"Nope\"]}\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("unknown-point"), std::string::npos) << lines[0];
    EXPECT_EQ(server->SubscribedPoints(), 0u) << "a failed subscribe keeps nothing";
    EXPECT_EQ(Handles(a), before);

    int other = Authorized();
    Say(other, "{\"op\":\"subscribe\",\"points\":[\"Pump1\"]}\n");
    Say(id, "{\"op\":\"subscribe\",\"points\":[\"Pump1\",\"Status\"]}\n");
    // Three subscribed entries make two points, because Pump1 is shared. It may be released only
    // when the last connection watching it has gone.
    EXPECT_EQ(server->SubscribedPoints(), 2u);
    server->Close(id);
    EXPECT_EQ(server->SubscribedPoints(), 1u) << "Pump1 stays for the other connection";
    server->Close(other);
    EXPECT_EQ(server->SubscribedPoints(), 0u);
    EXPECT_EQ(Handles(a), before) << "no point of a closed connection stays activated";
}

/* Answers and events give the quality as its integer code. */
TEST_F(ServerTest, QualityIsTheIntegerCodeAndFieldsByName) {
    host::TagAt(pump).quality = 0x00D8;
    int id = Authorized();
    std::vector<std::string> lines = Say(id, "{\"op\":\"read\",\"points\":[\"Pump1\"]}\n");
    EXPECT_NE(lines[0].find("\"quality\":216,"), std::string::npos) << lines[0];
    Say(id, "{\"op\":\"subscribe\",\"points\":[\"Pump1\"]}\n");
    // Only the quality changes, from 216 (0xD8) to 192 (0xC0), and the value stays at 12.5. That
    // alone must count as a change and raise an event.
    host::TagAt(pump).quality = 0x00C0;
    server->Scan(0);
    lines = Say(id, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"quality\":192,"), std::string::npos) << lines[0];
    lines = Say(id, "{\"op\":\"fields\",\"pattern\":\"HiLimit\"}\n");
    EXPECT_EQ(lines[0],
              "{\"ok\":true,\"fields\":[{\"name\":\"HiLimit\",\"id\":17,\"type\":\"tag\","
              "\"classes\":[\"integer\",\"real\"]}]}");
}

/* The log tells connections, refused tokens and writes, never a token. */
TEST_F(ServerTest, TheLogTellsConnectionsTokensAndWrites) {
    std::vector<std::string> log;
    server.reset();
    server.reset(new cli::Server(config, "secret", recovery,
                                 [&log](const std::string& line) { log.push_back(line); }));
    // The second argument is the peer's address as text, used here for the log.
    int wrong = server->Open(0, "127.0.0.1:5000");
    Say(wrong, "{\"op\":\"auth\",\"token\":\"guessed-token\"}\n");
    server->Close(wrong);
    int id = Authorized();
    Say(id, "{\"op\":\"write\",\"point\":\"Pump1.HiLimit\",\"value\":42.5}\n");
    // Refused by the write list, yet it must be logged with its value and the reason, like the one
    // that went through.
    Say(id, "{\"op\":\"write\",\"point\":\"Pump1\",\"value\":1}\n");
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    EXPECT_NE(all.find("connection 1 opened from 127.0.0.1:5000"), std::string::npos) << all;
    EXPECT_NE(all.find("connection 1: token refused"), std::string::npos) << all;
    EXPECT_NE(all.find("connection 1 closed"), std::string::npos) << all;
    EXPECT_NE(all.find("connection 2 authorized"), std::string::npos) << all;
    EXPECT_NE(all.find("connection 2: write \"Pump1.HiLimit\" 42.5: processed"), std::string::npos)
        << all;
    EXPECT_NE(all.find("connection 2: write \"Pump1\" 1: refused (forbidden)"), std::string::npos)
        << all;
    // Neither the wrong token nor the right one may appear in any line, so the log can be kept
    // without giving the token away.
    EXPECT_EQ(all.find("guessed"), std::string::npos) << "never the token sent";
    EXPECT_EQ(all.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace vesk
