/*
 * Tests of the SDK's C++ wrapper (sdk/cpp/vesk.hpp) on the host library:
 * how a fixed result becomes a value or an error, handles that outlive their
 * access, reopening after the runtime went down, and the writes it chooses.
 */
#include <float.h>

#include <functional>
#include <iterator>

#include "catalogue/command_block.h"
#include "sdk/cpp/vesk.hpp"
#include "tests/host/fixture.h"

namespace vesk {
namespace {

class CppWrapperTest : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        pump = host::AddTag("Pump1", VESK_REAL);
        host::TagAt(pump).analog = 12.5;
        host::TagAt(pump).quality = 0xC0;
        motor = host::AddTag("Motor", VESK_DISCRETE);
        state = host::AddTag("State", VESK_MESSAGE);
        host::TagAt(state).message = "Running";
        group = host::AddTag("Area1", VESK_ALARM_GROUP);
    }
    /* The runtime's not-OK message, as the runtime sends it to the hidden window. */
    void RuntimeGoesDown(const Access& access) {
        host::SendToWindow(access.get()->hWndOwn, g_shared->rdbNotOkMsgId, 0, 0);
    }
    WORD pump = 0, motor = 0, state = 0, group = 0;
};

TEST_F(CppWrapperTest, OpenFailsAsAValueOrAnException) {
    host::SetRdbAvailable(false);
    Result<Access> opened = Access::open(client);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.code(), Errc::not_available);
    EXPECT_THROW(Access{client}, Error);
    EXPECT_THROW(opened.value(), Error);
}

/* A read that gives one of the library's fixed results: which error it is,
 * or the value itself when the point really holds it. */
TEST_F(CppWrapperTest, AFixedResultIsTheValueUnlessTheLibraryRefused) {
    Access access(client);
    Point real = access.point("Pump1").value();
    Point discrete = access.point("Motor").value();
    Point text = access.point("State").value();
    Point other = access.point("Area1").value();

    /* Values that equal a fixed result are values. */
    host::TagAt(pump).analog = 3.4028234663852886e38;
    EXPECT_EQ(real.read<float>().value(), FLT_MAX);
    EXPECT_EQ(real.read<double>().value(), 3.4028234663852886e38);
    host::TagAt(pump).analog = 0;
    EXPECT_EQ(real.read<int>().value(), 0);
    EXPECT_EQ(discrete.read<bool>().value(), false);
    host::TagAt(state).message = "VeskReadM is the start of this message";
    EXPECT_EQ(text.readText().value(), "VeskReadM is the start of this message");

    /* A point of a type outside the four. */
    EXPECT_EQ(other.read<float>().code(), Errc::wrong_type);
    EXPECT_EQ(other.read<double>().code(), Errc::wrong_type);
    EXPECT_EQ(other.read<int>().code(), Errc::wrong_type);
    EXPECT_EQ(other.read<bool>().code(), Errc::wrong_type);
    EXPECT_EQ(real.readText().code(), Errc::wrong_type);
    EXPECT_EQ(real.write("warm").code(), Errc::wrong_type);

    /* The runtime went down: everything that needs it says so. */
    RuntimeGoesDown(access);
    EXPECT_FALSE(access.ok());
    std::function<Errc()> refused[] = {
        [&] { return real.read<float>().code(); },
        [&] { return real.read<double>().code(); },
        [&] { return real.read<long>().code(); },
        [&] { return discrete.read<bool>().code(); },
        [&] { return text.readText().code(); },
        [&] { return real.quality().code(); },
        [&] { return real.time().code(); },
        [&] { return real.type().code(); },
        [&] { return real.write(1.5).code(); },
        [&] { return discrete.write(true).code(); },
        [&] { return real.acknowledge("seen").code(); },
        [&] { return access.point("Pump1").code(); },
    };
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        EXPECT_EQ(refused[i](), Errc::not_ok) << "operation " << i;
    }
    EXPECT_EQ(real.fieldType(), 0) << "needs no runtime";
}

TEST_F(CppWrapperTest, APointThatOutlivesItsAccessIsClosedAndLeavesTheHandleAlone) {
    std::optional<Point> point;
    {
        Access access(client);
        point.emplace(access.point("Pump1").value());
        EXPECT_EQ(point->read<double>().value(), 12.5);
    }
    /* The shutdown freed the handle with the ACCID's heap; under the
     * sanitizer a delete through it would show here. */
    EXPECT_EQ(host::LiveHeaps(), 0);
    EXPECT_FALSE(point->isOpen());
    EXPECT_EQ(point->read<double>().code(), Errc::closed);
    EXPECT_EQ(point->write(1.0).code(), Errc::closed);
    host::ClearCalls();
    point.reset();
    EXPECT_EQ(host::CallNames(), std::vector<std::string>{}) << "the handle went with its heap";
    EXPECT_EQ(host::LiveBlocks(), 0);
}

TEST_F(CppWrapperTest, AMovedAccessShutsDownOnceAndReopenClosesTheOldPoints) {
    Access first(client);
    Point old = first.point("Pump1").value();
    Access second(std::move(first));
    EXPECT_FALSE(first.isOpen());
    EXPECT_TRUE(second.isOpen());
    EXPECT_EQ(old.read<double>().value(), 12.5) << "the point follows its session";

    RuntimeGoesDown(second);
    EXPECT_EQ(old.read<double>().code(), Errc::not_ok);
    ASSERT_TRUE(second.reopen());
    EXPECT_TRUE(second.ok());
    EXPECT_EQ(old.read<double>().code(), Errc::closed);
    EXPECT_EQ(second.point("Pump1").value().read<double>().value(), 12.5);
    EXPECT_EQ(second.point("Pump9").code(), Errc::no_such_point);

    second = Access(client);
    EXPECT_TRUE(second.isOpen());
    EXPECT_TRUE(second.shutdown());
    EXPECT_FALSE(second.shutdown()) << "a second shutdown does nothing";
    EXPECT_EQ(host::LiveHeaps(), 0);
}

TEST_F(CppWrapperTest, EachWriteSendsTheOperationOfItsType) {
    Access access(client);
    Point real = access.point("Pump1").value();
    Point discrete = access.point("Motor").value();
    Point text = access.point("State").value();
    struct Case {
        const char* description;
        std::function<Result<void>()> write;
        uint8_t opcode;
        uint16_t view;
        const char* text; /* the text the command carries, where it carries one */
    } cases[] = {
        {"bool: D", [&] { return discrete.write(true); }, kRdbSetDiscrete, 137, nullptr},
        {"int: I", [&] { return real.write(7); }, kRdbSetInteger, 137, nullptr},
        {"float: R", [&] { return real.write(0.5f); }, kRdbSetReal, 137, nullptr},
        {"double: A, in view 5", [&] { return real.write(0.5, 5); }, kRdbSetReal, 5, nullptr},
        /* A literal is text, not a bool. */
        {"literal: M", [&] { return text.write("Stopped"); }, kRdbSetMessage, 137, "Stopped"},
    };
    for (const Case& c : cases) {
        host::ClearSentCommands();
        ASSERT_TRUE(c.write()) << c.description;
        auto sent = host::SentCommands();
        ASSERT_EQ(sent.size(), 1u) << c.description;
        const auto* block = reinterpret_cast<const RdbCommand*>(sent[0].bytes);
        EXPECT_EQ(block->opcode, c.opcode) << c.description;
        EXPECT_EQ(block->viewId, c.view) << c.description;
        if (c.text) {
            EXPECT_STREQ(reinterpret_cast<const char*>(block->value), c.text) << c.description;
        }
    }
}

/* A command that was sent counts only when the runtime processed it: an
 * unprocessed one is refused by a working runtime, or lost with it. */
TEST_F(CppWrapperTest, ACommandTheRuntimeDidNotProcessIsNoSuccess) {
    Access access(client);
    Point real = access.point("Pump1").value();
    Point group = access.point("Area1").value();
    const std::function<Result<void>()> commands[] = {
        [&] { return real.write(1.5); },
        [&] { return real.write(2); },
        [&] { return group.addAlarmEntry(1, 2); },
        [&] { return group.acknowledge("seen"); },
    };
    for (size_t i = 0; i < std::size(commands); ++i) {
        EXPECT_TRUE(commands[i]().ok()) << "command " << i;
        host::FailNth(host::Fault::kCommandProcess, 1);
        EXPECT_EQ(commands[i]().code(), Errc::not_processed) << "command " << i;
    }
    host::FailNth(host::Fault::kCommandProcess, 1);
    host::OnCommand([](void*) { host::SetRdbAvailable(false); });
    EXPECT_EQ(real.write(3.5).code(), Errc::not_ok) << "the runtime went away with it";
    host::OnCommand(nullptr);
}

}  // namespace
}  // namespace vesk
