/*
 * The HTTP port of `vesk serve --http` apart from its HTTP library: the door
 * every request passes (Host, session or bearer token, the Origin of a
 * change, body size, known paths) and the hand-over of calls and streams to
 * the thread that owns the access, over the host library.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/fixture.h"
#include "tools/vesk/http_bridge.h"
#include "tools/vesk/http_gate.h"

namespace vesk {
namespace {

using cli::HttpAsk;
using cli::HttpGate;

// Checks requests against the gate alone, then option parsing, then a bridge that sits between
// calling threads and a `cli::Server`. The gate tests need no simulated runtime: each builds an
// `HttpGate` and hands it `HttpAsk` records. The bridge tests put a server and a recovery object
// on the simulated machine, and the test thread plays the owning thread. Nothing queued on the
// bridge moves until that thread runs `Serve`, so the helpers `Call` and `Take` run it before they
// look for output.
constexpr int kPort = 8123;
const std::string kToken(64, 'a');
// The port is spelled out here and in the origins below, so these strings have to change together
// with `kPort`.
const std::string kOwn = "127.0.0.1:8123";

// Status 0 with an empty code means the request is let on; a refusal carries its HTTP status and a
// short code.
struct DoorCase {
    const char* description;
    HttpAsk ask;
    int status;
    const char* code;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `DoorCase`.
void PrintTo(const DoorCase& c, std::ostream* os) {
    *os << c.description;
}

HttpAsk Ask(const char* method, const char* path, const std::string& host = kOwn) {
    HttpAsk a;
    a.method = method;
    a.path = path;
    a.host = host;
    return a;
}
// Works on a copy and sets all three fields, so a second `With` around the first would put an
// origin or body size left out back to empty or 0.
HttpAsk With(HttpAsk a, const std::string& authorization, const std::string& origin = "",
             size_t body = 0) {
    a.authorization = authorization;
    a.origin = origin;
    a.bodySize = body;
    return a;
}

// Objects of one source file are initialized from top to bottom, so this must stand after `kToken`
// and before the table that copies it.
const std::string kBearer = "Bearer " + kToken;

// Several rows differ from an accepted one in a single point. The wrong token keeps the length of
// 64, and the longer one keeps the right 64 letters as its prefix, so comparing only length or
// only prefix would fail a row. `/admin` without a token gives 404 and not 401, which fixes the
// path check ahead of the token check. 1025 is the first size above the limit of 1024 given to the
// gate.
const DoorCase kDoorCases[] = {
    {"ThePageNeedsNoToken", Ask("GET", "/"), 0, ""},
    {"ItsScriptNeither", Ask("GET", "/uplot.js"), 0, ""},
    {"LocalhostIsOwnToo", With(Ask("GET", "/api/points", "localhost:8123"), kBearer), 0, ""},
    {"ReadWithTheBearerToken", With(Ask("GET", "/api/points"), kBearer), 0, ""},
    {"WriteWithTheBearerTokenNeedsNoOrigin", With(Ask("POST", "/api/write"), kBearer, "", 30), 0,
     ""},
    {"NoToken", Ask("GET", "/api/points"), 401, "unauthorized"},
    {"NoTokenForTheStream", Ask("GET", "/api/events"), 401, "unauthorized"},
    {"WrongToken", With(Ask("GET", "/api/points"), "Bearer " + std::string(64, 'b')), 401,
     "unauthorized"},
    {"TokenWithOneMoreCharacter", With(Ask("GET", "/api/points"), kBearer + "a"), 401,
     "unauthorized"},
    {"TokenNotAsBearer", With(Ask("GET", "/api/points"), "Basic " + kToken), 401, "unauthorized"},
    {"ForeignHost", With(Ask("GET", "/api/points", "plant.example:8123"), kBearer), 403,
     "foreign-host"},
    {"ForeignHostForThePage", Ask("GET", "/", "rebind.example:8123"), 403, "foreign-host"},
    {"OwnNameOtherPort", With(Ask("GET", "/api/points", "127.0.0.1:8124"), kBearer), 403,
     "foreign-host"},
    {"NoPortInHost", With(Ask("GET", "/api/points", "127.0.0.1"), kBearer), 403, "foreign-host"},
    {"NoHost", With(Ask("GET", "/api/points", ""), kBearer), 403, "foreign-host"},
    {"LoginFromAForeignOrigin", With(Ask("POST", "/login"), "", "http://plant.example", 64), 403,
     "foreign-origin"},
    {"LoginFromThePage", With(Ask("POST", "/login"), "", "http://127.0.0.1:8123", 64), 0, ""},
    {"OversizedWrite", With(Ask("POST", "/api/write"), kBearer, "", 1025), 413, "too-large"},
    {"OversizedLogin", With(Ask("POST", "/login"), "", "", 1025), 413, "too-large"},
    {"UnknownPath", With(Ask("GET", "/etc/passwd"), kBearer), 404, "unknown-path"},
    {"UnknownApiPath", With(Ask("GET", "/api/fields"), kBearer), 404, "unknown-path"},
    {"UnknownPathBeforeTheToken", Ask("GET", "/admin"), 404, "unknown-path"},
    {"WriteByGet", With(Ask("GET", "/api/write"), kBearer), 405, "bad-method"},
};

class HttpDoor : public ::testing::TestWithParam<DoorCase> {};

TEST_P(HttpDoor, LetsOnOrRefuses) {
    const DoorCase& c = GetParam();
    // A fresh gate for each row, so no row depends on what an earlier one left behind. The
    // arguments are port, token, whether writes are on, and the largest body.
    HttpGate gate(kPort, kToken, true, 1024);
    cli::HttpVerdict v = gate.Check(c.ask);
    EXPECT_EQ(v.status, c.status) << v.code << ": " << v.message;
    EXPECT_EQ(v.code, c.code);
    EXPECT_EQ(v.message.find(kToken), std::string::npos) << "a refusal never shows the token";
}

INSTANTIATE_TEST_SUITE_P(Requests, HttpDoor, ::testing::ValuesIn(kDoorCases),
                         [](const ::testing::TestParamInfo<DoorCase>& info) {
                             // The description becomes part of the test name, so it must be unique
                             // and made of letters, digits or underscores.
                             return std::string(info.param.description);
                         });

TEST(HttpSession, TheCookieOfALoginOpensTheApiAndAChangeFromThePageOnly) {
    HttpGate gate(kPort, kToken, true, 1024);
    EXPECT_EQ(gate.Login("not the token", "s1"), "") << "a wrong token opens no session";
    // A line end after the token is tolerated at login, while an extra letter in the bearer header
    // is refused.
    std::string cookie = gate.Login(kToken + "\n", "s1");
    // The whole string is compared. `HttpOnly` keeps page scripts from reading the cookie, and
    // `SameSite=Strict` keeps browsers from sending it with requests started by another site.
    EXPECT_EQ(cookie, "vesk_session=s1; Path=/; HttpOnly; SameSite=Strict");

    HttpAsk read = Ask("GET", "/api/events");
    // The session is the second pair, so the gate has to search the cookie header and not just
    // compare its start.
    read.cookie = "theme=dark; vesk_session=s1";
    EXPECT_EQ(gate.Check(read).status, 0);
    read.cookie = "vesk_session=s2";
    EXPECT_EQ(gate.Check(read).status, 401) << "a session that was never opened";

    HttpAsk write = Ask("POST", "/api/write");
    write.cookie = "vesk_session=s1";
    struct {
        const char* origin;
        int status;
    } origins[] = {
        {"http://127.0.0.1:8123", 0},
        {"", 403}, /* a browser always says where a POST comes from */
        {"http://localhost:8123", 403},
        {"http://127.0.0.1:8124", 403},
        {"null", 403},
    };
    for (const auto& o : origins) {
        write.origin = o.origin;
        EXPECT_EQ(gate.Check(write).status, o.status) << "Origin " << o.origin;
    }
    /* The page at localhost has an origin of its own. */
    write.host = "localhost:8123";
    write.origin = "http://localhost:8123";
    EXPECT_EQ(gate.Check(write).status, 0);

    HttpGate readOnly(kPort, kToken, false, 1024);
    // The login and the matching Host and Origin rule out the other refusals, so the code can only
    // come from writes being off.
    readOnly.Login(kToken, "s1");
    write.host = kOwn;
    write.origin = "http://127.0.0.1:8123";
    EXPECT_EQ(readOnly.Check(write).code, "writes-off");
}

TEST(HttpSession, TheOldestSessionEndsWhenTooManyAreOpen) {
    HttpGate gate(kPort, kToken, true, 1024);
    // The `<=` opens one session more than the limit: with a limit of 4 it would open s0 to s4.
    // Every login must succeed, s0 is the one dropped, and s1 stays.
    for (size_t i = 0; i <= cli::kHttpMaxSessions; ++i) {
        ASSERT_FALSE(gate.Login(kToken, "s" + std::to_string(i)).empty());
    }
    HttpAsk read = Ask("GET", "/api/points");
    read.cookie = "vesk_session=s0";
    EXPECT_EQ(gate.Check(read).status, 401);
    read.cookie = "vesk_session=s1";
    EXPECT_EQ(gate.Check(read).status, 0);
}

TEST(HttpOptions, ThePortAndTheTagsFileOrARefusal) {
    cli::ServeConfig config;
    bool help = false;
    std::string error;
    ASSERT_TRUE(cli::ParseServeArguments({}, &config, &help, &error));
    EXPECT_EQ(config.httpPort, -1) << "no HTTP port unless asked";
    ASSERT_TRUE(
        cli::ParseServeArguments({"--http", "0", "--tags", "plant.csv"}, &config, &help, &error))
        << error;
    EXPECT_EQ(config.httpPort, 0);
    EXPECT_EQ(config.tagsFile, "plant.csv");
    // 65536 is one above the highest port. A tags file is refused without `--http`, even though
    // `config` still holds port 0 from the call before, and an empty tags name is refused too.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--http", "65536"},
             {"--http", "-1"},
             {"--http"},
             {"--tags", "plant.csv"},
             {"--http", "8080", "--tags", ""},
         }) {
        EXPECT_FALSE(cli::ParseServeArguments(bad, &config, &help, &error)) << bad.back();
    }
}

class HttpBridgeTest : public testing::LibraryTest {
protected:
    // The base set-up comes first because it resets the machine and makes `client`. The server
    // takes the recovery object, so it is built after it.
    void SetUp() override {
        LibraryTest::SetUp();
        pump = host::AddTag("Pump1", VESK_REAL);
        host::TagAt(pump).analog = 12.5;
        VeskRecoveryOptions o = {};
        o.clientWindow = client;
        // A lambda without captures converts to a plain function pointer, so the fixture travels
        // as the context and `server` is looked up when an event arrives.
        o.callback = [](void* self, int event, int cause) {
            static_cast<HttpBridgeTest*>(self)->server->OnRecoveryEvent(event, cause, 0);
        };
        o.context = this;
        recovery = VeskRecoveryCreate(&o, 0);
        config.allowWrite = {"Pump1"};
        // Three connections against the bridge's cap of two streams leaves exactly one place for
        // the cap test to fill.
        config.limits.maxConnections = 3;
        server.reset(new cli::Server(config, "secret", recovery));
        bridge.reset(new cli::HttpBridge(
            "secret", [this] { ++wakes; }, 2));
    }
    void TearDown() override {
        // `Stop` needs the server, so it runs before either is released, and the server goes
        // before the recovery object it was given. One test has already stopped the bridge by now,
        // so a second `Stop` must do no harm.
        bridge->Stop(*server);
        bridge.reset();
        server.reset();
        VeskRecoveryDestroy(recovery);
        EXPECT_EQ(host::LiveHeaps(), 0);
        LibraryTest::TearDown();
    }

    /* A call from another thread, served here as the owning thread would. */
    std::string Call(const std::string& line) {
        std::string answer;
        std::atomic<bool> done{false};
        // The call waits for its answer, so it needs a thread of its own while this one runs
        // `Serve`. The join comes before `answer` is returned, as the thread writes to it by
        // reference.
        std::thread caller([&] {
            EXPECT_TRUE(bridge->Call(line, &answer));
            done = true;
        });
        while (!done) {
            bridge->Serve(*server, 0);
            std::this_thread::yield();
        }
        caller.join();
        return answer;
    }
    // Serves once, then takes without waiting, so the result is empty when nothing is pending.
    // Lines taken are gone from the stream, which lets a later check expect an event at position
    // 0.
    std::string Take(int stream) {
        bridge->Serve(*server, 0);
        std::string lines;
        bridge->Take(stream, &lines, 0);
        return lines;
    }

    WORD pump = 0;
    cli::ServeConfig config;
    VeskRecovery* recovery = nullptr;
    std::unique_ptr<cli::Server> server;
    std::unique_ptr<cli::HttpBridge> bridge;
    // Atomic because the wake function can run on the thread that makes the call, not only on the
    // test's.
    std::atomic<int> wakes{0};
};

TEST_F(HttpBridgeTest, CallsAreAnsweredAsTheJsonLinesPortAnswersThem) {
    EXPECT_EQ(
        Call("{\"op\":\"read\",\"points\":[\"Pump1\"]}")
            .find(
                "{\"ok\":true,\"values\":[{\"point\":\"Pump1\",\"type\":\"real\",\"value\":12.5,"),
        0u);
    EXPECT_GT(wakes.load(), 0) << "a call wakes the owning thread";
    // Cleared before both writes, so the count of one below also shows that the forbidden write
    // sent no command.
    host::ClearSentCommands();
    EXPECT_NE(Call("{\"op\":\"write\",\"point\":\"Pump1.HiLimit\",\"value\":1}")
                  .find("\"code\":\"forbidden\""),
              std::string::npos)
        << "the write patterns of the JSON-lines port hold";
    EXPECT_EQ(Call("{\"op\":\"write\",\"point\":\"Pump1\",\"value\":20}"),
              "{\"ok\":true,\"point\":\"Pump1\",\"as\":\"A\",\"view\":137,\"processed\":true}");
    EXPECT_EQ(host::SentCommands().size(), 1u) << "one write, one command";
    EXPECT_NE(Call("{\"op\":\"read\"}\n{\"op\":\"ping\"}").find("bad-request"), std::string::npos)
        << "a call is one line, never two requests";
}

TEST_F(HttpBridgeTest, AStreamGetsTheStateTheValuesAndTheChanges) {
    int stream = bridge->OpenStream({"Pump1"});
    ASSERT_GT(stream, 0);
    std::string lines = Take(stream);
    EXPECT_EQ(lines.find("{\"ok\":true,\"server\":\"vesk serve\""), 0u) << lines;
    EXPECT_NE(lines.find("\"up\":true"), std::string::npos);
    EXPECT_NE(lines.find("\n{\"id\":\"http-stream\",\"ok\":true,\"subscription\":1"),
              std::string::npos)
        << lines;
    host::TagAt(pump).analog = 13;
    // The new value reaches the stream only through a scan: 12.5 was reported on subscribing, and
    // 13 now differs from it.
    server->Scan(0);
    lines = Take(stream);
    EXPECT_EQ(lines.find("{\"event\":\"change\",\"subscription\":1,\"point\":\"Pump1\""), 0u)
        << lines;

    VeskRecoveryNotOk(recovery, 0);
    EXPECT_EQ(Take(stream).find("{\"event\":\"down\""), 0u);
    /* A stream opened while the runtime is away subscribes once it is back. */
    int late = bridge->OpenStream({"Pump1"});
    EXPECT_NE(Take(late).find("\"code\":\"runtime-down\""), std::string::npos);
    // The poll brings the runtime back, after which the late stream must hold both the recovery
    // event and the answer to its delayed subscription.
    VeskRecoveryPoll(recovery, 1000);
    lines = Take(late);
    EXPECT_NE(lines.find("{\"event\":\"recovered\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("{\"id\":\"http-stream\",\"ok\":true"), std::string::npos) << lines;
    bridge->CloseStream(late);
    bridge->CloseStream(stream);
    // Gives the owning side its turn to act on both closes before the subscribed points are
    // counted.
    bridge->Serve(*server, 0);
    EXPECT_EQ(server->SubscribedPoints(), 0u) << "a closed stream gives its points back";
}

TEST_F(HttpBridgeTest, StreamsAreCappedAndCountAgainstTheConnections) {
    int a = bridge->OpenStream({});
    int b = bridge->OpenStream({});
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_EQ(bridge->OpenStream({}), -1) << "two streams at most";
    // Lets the server take in both streams first, so that the raw connection opened next is the
    // third.
    bridge->Serve(*server, 0);
    int raw = server->Open(0);
    ASSERT_GT(raw, 0);
    const std::string auth = "{\"op\":\"auth\",\"token\":\"secret\"}\n";
    server->Receive(raw, auth.data(), auth.size(), 0);
    ASSERT_NE(server->Outbox(raw)->find("\"ok\":true"), std::string::npos)
        << "the third place of three";
    // A call needs a place for itself: two streams and the raw connection fill all three, so it is
    // refused, and closing the raw one lets the same call through.
    const std::string refused = Call("{\"op\":\"ping\"}");
    EXPECT_NE(refused.find("too-many-connections"), std::string::npos) << refused;
    server->Close(raw);
    EXPECT_NE(Call("{\"op\":\"ping\"}").find("\"ok\":true"), std::string::npos);

    std::string lines;
    // A wait of 60000 would outlast the test, so it is `Stop` that has to end it; the join keeps
    // `lines` alive until the thread is done.
    std::thread waiter([&] { EXPECT_FALSE(bridge->Take(a, &lines, 60000)) << "ended by Stop"; });
    bridge->Stop(*server);
    waiter.join();
    std::string answer;
    EXPECT_FALSE(bridge->Call("{\"op\":\"ping\"}", &answer)) << "no call after Stop";
    EXPECT_EQ(bridge->OpenStream({}), -1);
}

}  // namespace
}  // namespace vesk
