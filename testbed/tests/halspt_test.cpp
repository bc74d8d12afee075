/*
 * This file contains the Wine tests of the testbed HALSPT.dll against a
 * running ostrel-sim.exe: it reads what the simulator published, hands
 * command blocks over and finds them applied and logged, gets change reports
 * for what it activated (held back while its notification state is 0), and
 * sees the database go down and up. Without a simulator, and after it quit,
 * every entry point answers "not available" and a command send returns at
 * once without marking the block.
 *
 * Every change report and not-OK message is posted by the simulator before
 * it answers the command or prints the console line that caused it, so a
 * test looks for them once that answer is in, without waiting.
 */
#include "platform/halspt.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "catalogue/command_block.h"
#include "platform/qfheap.h"
#include "testbed/halspt/sim_shared.h"
#include "testbed/qfheap/qfheap_report.h"
#include "testbed/tests/support/wine_test_support.h"

namespace {

using vesk::RdbCommand;

// The QfHeap calls below take this with __LINE__ as the place they are called from, in the test
// process and in the writer processes alike.
constexpr const char* kSource = "testbed/tests/halspt_test";

// Rows get their indexes in order from 1: Pump 1, Count 2, Level 3, Note 4, Alarms 5, Odd 6. The
// tests rely on that, and on 7 being the first index without a tag, so a new row belongs at the
// end and moves that bound. An empty quality cell gives the default 192. Odd has type code 5,
// which TagType does not name.
const char kTags[] =
    "name,type,value,quality,time,HiLimit,EngUnits,OnMsg\n"
    "Pump,discrete,1,,2024-01-15 08:30:00.250,,,Running\n"
    "Count,integer,42,,,,,\n"
    "Level,real,12.75,0x40,,90,m3,\n"
    "Note,message,hello,,,,,\n"
    "Alarms,alarmgroup,0,,,,,\n"
    "Odd,5,3,,,,,\n";

// Windows gives the same number for the same registered string throughout a session, so the test
// and the simulator agree on a message by sharing its name and not a fixed number.
UINT CommandMessage() {
    return RegisterWindowMessageA(vesk::sim::kCommandMessage);
}
UINT NotOkMessage() {
    return RegisterWindowMessageA(vesk::sim::kNotOkMessage);
}
UINT PointChangedMessage() {
    return RegisterWindowMessageA(vesk::sim::kPointChangedMessage);
}

// The lookup answers with a DWORD, but a tag index has 16 bits (a table holds at most 65535 tags),
// so the cast loses nothing. 0 means no tag has the name.
WORD Index(const char* name) {
    return static_cast<WORD>(HalTagLookup(name));
}

/* Must run before any simulator has existed in this process. */
TEST(HalsptWithoutSimulator, AnswersAsIfTheDatabaseWereUnavailable) {
    EXPECT_FALSE(HalRdbAvailable());
    // The window handle is made up. It does not matter here, as the call has to be refused for
    // want of a simulator.
    EXPECT_EQ(HalAttach(reinterpret_cast<HWND>(0x1000)), 0ul);
    EXPECT_FALSE(RDBRegisterNotOK(reinterpret_cast<HWND>(0x1000)));
    EXPECT_EQ(HalTagLookup("Level"), 0ul);
    EXPECT_EQ(HalTagType(1), 0ul);
    EXPECT_EQ(HalReadDiscrete(1), 0ul);
    EXPECT_EQ(HalReadAnalog(1), 0.0);
    // Starts at 5 so that the zero checked below can only have been written by the refused read.
    double value = 5;
    EXPECT_FALSE(HalReadFieldAnalog(1, 17, &value));
    EXPECT_EQ(value, 0.0);
    EXPECT_STREQ(HalReadMessage(1), "");
    EXPECT_STREQ(HalReadFieldMessage(1, 137), "");
    SYSTEMTIME time;
    // With every byte at 0xFF an untouched member would read 65535, so the zeros below show that
    // the call cleared the whole structure.
    memset(&time, 0xFF, sizeof time);
    HalReadTime(1, &time);
    EXPECT_EQ(time.wYear, 0);
    EXPECT_EQ(time.wMilliseconds, 0);
    EXPECT_EQ(HalReadQuality(1), 0ul);
    EXPECT_FALSE(HalActivate(0x101, 1, 0, nullptr, 40));
    EXPECT_EQ(HalExchangeNotifyState(0x101, 0), 0ul);
    // The calls from here to the null outputs give no answer to compare. The check is that they
    // return at all with no database behind them.
    HalDeactivate(0x101, 1, 0, nullptr);
    HalDeactivateKeepRemote(0x101, 1, 0, nullptr);
    HalRemoteTagDelete(1);
    HalDetach(0x101);
    HalReadTime(1, nullptr);
    EXPECT_FALSE(HalReadFieldAnalog(1, 17, nullptr));

    /* The send finds no window and returns without touching the block. */
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    auto* block =
        static_cast<RdbCommand*>(QfHeapAlloc(heap, 0x2002, sizeof(RdbCommand), kSource, __LINE__));
    ASSERT_NE(block, nullptr);
    // Every byte gets a known pattern and the block is copied before the send, so the memcmp below
    // notices a change anywhere in the block, not just in the processed mark.
    memset(block, 0x77, sizeof *block);
    block->opcode = vesk::kRdbSetReal;
    block->processed = 0;
    RdbCommand before = *block;
    EXPECT_EQ(HalSendCommand(CommandMessage(), block, 0), 0ul);
    EXPECT_EQ(memcmp(&before, block, sizeof before), 0);
    EXPECT_EQ(HalSendCommand(CommandMessage(), nullptr, 0), 0ul);
    QfHeapDestroy(heap, kSource, __LINE__);
}

TEST(HalsptWithoutSimulator, RealToIntRoundsHalfAwayAndSaturates) {
    /* The whole table runs in the host tests; this pins the export. */
    EXPECT_EQ(HalRealToInt(2.5), 3);
    EXPECT_EQ(HalRealToInt(-2.5), -3);
    EXPECT_EQ(HalRealToInt(1e10), 2147483647);
    // Written as a difference because 2147483648 does not fit an int, so the lowest 32-bit value
    // cannot be spelled as one negated int literal.
    EXPECT_EQ(HalRealToInt(-1e10), -2147483647 - 1);
    EXPECT_EQ(HalRealToInt(std::numeric_limits<double>::quiet_NaN()), 0);
}

/* A suite of tests against one simulator, started for the suite. */
class WithSimulator : public testing::Test {
protected:
    // Runs once for each suite derived from this class, so the tests of a suite share one
    // simulator and see what earlier ones left: changed values, log lines, open connections.
    // Suites run one after another, which is why a single static pointer serves them all.
    static void SetUpTestSuite() {
        sim_ = new testbed::Simulator;
        ASSERT_TRUE(sim_->Start(kTags));
        heap_ = QfHeapCreate(0, kSource, __LINE__);
        ASSERT_NE(heap_, nullptr);
    }
    static void TearDownTestSuite() {
        QfHeapDestroy(heap_, kSource, __LINE__);
        // The after-quit test has ended the process by the time its suite is torn down, so a
        // second Quit is asked for only while the simulator still runs.
        if (sim_->process().running()) {
            EXPECT_EQ(sim_->Quit(), 0ul);
        }
        delete sim_;
        sim_ = nullptr;
    }

    /* A command block in the shared arena, as the library makes them. */
    RdbCommand* NewBlock() {
        auto* block = static_cast<RdbCommand*>(
            QfHeapAlloc(heap_, 0x2002, sizeof(RdbCommand), kSource, __LINE__));
        EXPECT_NE(block, nullptr);
        // Zeroing gives the fields a test does not set a known content, and leaves zero bytes
        // behind a text shorter than the value area.
        if (block) memset(block, 0, sizeof *block);
        blocks_.push_back(block);
        return block;
    }
    // Blocks are freed when the test is over and not right after a send, because tests read the
    // processed mark and send the same block again. The heap itself lives until the suite ends.
    void TearDown() override {
        for (RdbCommand* block : blocks_) QfHeapFree(heap_, block, kSource, __LINE__);
    }

    // The name is resolved here, once. The block then carries a plain index, so a test may
    // overwrite it afterwards to address a tag that does not exist.
    static RdbCommand* Fill(RdbCommand* block, uint8_t opcode, const char* tag, uint16_t field) {
        block->opcode = opcode;
        block->tagIndex = Index(tag);
        block->viewId = vesk::kDefaultViewId;
        block->fieldType = field;
        block->processed = 0;
        return block;
    }
    // The value area is raw bytes, so the double is copied in with memcpy instead of being stored
    // through a cast pointer. The integer opcodes carry their number as a double too, as the
    // set_integer row of the command table does.
    static RdbCommand* Real(RdbCommand* block, uint8_t opcode, const char* tag, uint16_t field,
                            double v) {
        Fill(block, opcode, tag, field);
        memcpy(block->value, &v, sizeof v);
        return block;
    }

    /* Sends the block as the library does; the answer of the send. */
    static DWORD Send(RdbCommand* block) { return HalSendCommand(CommandMessage(), block, 0); }

    // Reads the whole log anew on each call. Tests use it straight after a send, so it counts on
    // the simulator having written the line before it answered the command. An empty log gives an
    // empty string.
    static std::string LastLogLine() {
        std::vector<std::string> lines = sim_->LogLines();
        return lines.empty() ? std::string() : lines.back();
    }

    static testbed::Simulator* sim_;
    static HANDLE heap_;
    std::vector<RdbCommand*> blocks_;
};

testbed::Simulator* WithSimulator::sim_;
HANDLE WithSimulator::heap_;

/* ---- reads ---- */

struct ReadCase {
    // Becomes the suffix of the generated test's name, where GoogleTest accepts letters, digits
    // and underscores, and must differ from row to row.
    const char* description;
    const char* tag;
    uint16_t field;
    DWORD type; /* of the tag */
    DWORD discrete;
    double analog;
    const char* text;
};

// The simulator is started once for the whole table of rows, not once per row. That suits these
// tests, as they only read.
class HalsptReads : public WithSimulator, public testing::WithParamInterface<ReadCase> {};

TEST_P(HalsptReads, GiveWhatTheTagFileSays) {
    const ReadCase& c = GetParam();
    WORD index = Index(c.tag);
    ASSERT_NE(index, 0);
    // The type belongs to the tag, so a field row expects it too: Pump's OnMsg text is read under
    // type 1, discrete.
    EXPECT_EQ(HalTagType(index), c.type);
    // No row expects -1, so a read that leaves its output alone cannot pass for a right answer.
    double analog = -1;
    // Field 0 stands for the tag's own value, which has its own entry points. Field rows also
    // check that the analog read reports the field as present.
    if (c.field == 0) {
        EXPECT_EQ(HalReadDiscrete(index), c.discrete);
        EXPECT_EQ(HalReadAnalog(index), c.analog);
        EXPECT_STREQ(HalReadMessage(index), c.text);
    } else {
        EXPECT_EQ(HalReadFieldDiscrete(index, c.field), c.discrete);
        EXPECT_TRUE(HalReadFieldAnalog(index, c.field, &analog));
        EXPECT_EQ(analog, c.analog);
        EXPECT_STREQ(HalReadFieldMessage(index, c.field), c.text);
    }
}

// The three expected views follow from one stored value. Level's 12.75 reads as discrete 1, real
// 12.75 and text "12.75", while the text "hello" reads as 0 and 0. Fields 5, 26 and 117 come from
// the tag itself, so its quality cell 0x40 appears as the number 64 and the text "64".
const ReadCase kReadCases[] = {
    {"discrete", "Pump", 0, 1, 1, 1, "1"},
    {"discrete_field_text", "Pump", 138, 1, 0, 0, "Running"},
    {"integer", "Count", 0, 2, 1, 42, "42"},
    {"real", "Level", 0, 3, 1, 12.75, "12.75"},
    {"real_limit_field", "Level", 17, 3, 1, 90, "90"},
    {"units_field", "Level", 137, 3, 0, 0, "m3"},
    {"name_field", "Level", 26, 3, 0, 0, "Level"},
    {"value_field", "Level", 5, 3, 1, 12.75, "12.75"},
    {"quality_field", "Level", 117, 3, 1, 64, "64"},
    {"message", "Note", 0, 4, 0, 0, "hello"},
    {"alarm_group", "Alarms", 0, 7, 0, 0, "0"},
    {"type_without_name", "Odd", 0, 5, 1, 3, "3"},
};

INSTANTIATE_TEST_SUITE_P(Points, HalsptReads, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.description);
                         });

class HalsptTags : public WithSimulator {};

TEST_F(HalsptTags, LookupIgnoresCaseAndRefusesWhatNoTagIsNamed) {
    EXPECT_TRUE(HalRdbAvailable());
    EXPECT_EQ(Index("Pump"), 1);
    EXPECT_EQ(Index("LEVEL"), 3);
    EXPECT_EQ(Index("level"), 3);
    // A part of a name must not match, and neither must a point name with a field behind the dot:
    // the lookup takes tag names alone.
    EXPECT_EQ(Index("Leve"), 0);
    EXPECT_EQ(Index("Level.HiLimit"), 0);
    EXPECT_EQ(Index(""), 0);
    EXPECT_EQ(HalTagLookup(nullptr), 0ul);
    // 5000 characters is far beyond the 63 a tag name may have. The answer must still be a plain
    // 0.
    std::string longName(5000, 'A');
    EXPECT_EQ(HalTagLookup(longName.c_str()), 0ul);
}

TEST_F(HalsptTags, TimeAndQualityComeFromTheTagFile) {
    SYSTEMTIME time;
    // These times are the ones in the tag file. A command stamps its tag with the current time, so
    // no test of this suite may change Pump or Count.
    HalReadTime(Index("Pump"), &time);
    EXPECT_EQ(time.wYear, 2024);
    EXPECT_EQ(time.wMonth, 1);
    EXPECT_EQ(time.wDay, 15);
    EXPECT_EQ(time.wDayOfWeek, 1); /* a Monday */
    EXPECT_EQ(time.wHour, 8);
    EXPECT_EQ(time.wMinute, 30);
    EXPECT_EQ(time.wSecond, 0);
    EXPECT_EQ(time.wMilliseconds, 250);
    HalReadTime(Index("Count"), &time);
    EXPECT_EQ(time.wYear, 0); /* no time given */
    EXPECT_EQ(HalReadQuality(Index("Pump")), 192ul);
    EXPECT_EQ(HalReadQuality(Index("Level")), 0x40ul);
}

TEST_F(HalsptTags, AbsentFieldsAndBadIndexesReadAsNothing) {
    WORD level = Index("Level");
    double value = 7;
    EXPECT_FALSE(HalReadFieldAnalog(level, 18, &value)); /* LoLimit was not given */
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(HalReadFieldDiscrete(level, 18), 0ul);
    EXPECT_STREQ(HalReadFieldMessage(level, 18), "");
    // The three edges of the index range: the "no tag" index, the first one past the six tags of
    // the file, and the largest a WORD can hold.
    for (WORD bad : {WORD(0), WORD(7), WORD(65535)}) {
        EXPECT_EQ(HalTagType(bad), 0ul);
        EXPECT_EQ(HalReadAnalog(bad), 0.0);
        EXPECT_STREQ(HalReadMessage(bad), "");
        EXPECT_EQ(HalReadQuality(bad), 0ul);
        SYSTEMTIME time;
        // Filled so that the zero year has to come from the call, which clears the time even for
        // an index without a tag.
        memset(&time, 0xFF, sizeof time);
        HalReadTime(bad, &time);
        EXPECT_EQ(time.wYear, 0);
    }
}

/* ---- commands ---- */

struct CommandCase {
    const char* description;
    uint8_t opcode;
    const char* tag;
    uint16_t field;
    double real;      /* opcodes 1, 2, 6, 7 */
    const char* text; /* opcodes 3, 5 (the byte as a number), 4, 8 */
    double readBack;  /* the point's analog view afterwards */
    // Compared from just behind the "value": key, with the comma that follows included, so that
    // "7," does not also accept 70 or 7.5.
    const char* log;  /* what the log line says of the value */
};

class HalsptCommands : public WithSimulator, public testing::WithParamInterface<CommandCase> {};

TEST_P(HalsptCommands, AreAppliedMarkedAndLogged) {
    const CommandCase& c = GetParam();
    RdbCommand* block = Fill(NewBlock(), c.opcode, c.tag, c.field);
    // The opcode decides how the value area is laid out: a single byte for the discrete sets, text
    // with its terminating zero for the message sets, and a double for the rest. The discrete rows
    // give their byte as digits, so "2" becomes the byte 2.
    if (c.text && (c.opcode == vesk::kRdbSetDiscrete || c.opcode == vesk::kRdbSetFieldDiscrete)) {
        block->value[0] = static_cast<uint8_t>(atoi(c.text));
    } else if (c.text) {
        // The added 1 copies the terminating zero, which a text command must have within the value
        // area or it is refused.
        memcpy(block->value, c.text, strlen(c.text) + 1);
    } else {
        memcpy(block->value, &c.real, sizeof c.real);
    }
    EXPECT_EQ(Send(block), 1ul);
    EXPECT_NE(block->processed, 0);

    WORD index = Index(c.tag);
    double analog = HalReadAnalog(index);
    // The tag's own value was read first. For a field row the field's value replaces it, so one
    // comparison below serves both.
    if (c.field) {
        EXPECT_TRUE(HalReadFieldAnalog(index, c.field, &analog));
    }
    EXPECT_EQ(analog, c.readBack);
    // Text is compared for the message opcodes only. In the discrete rows the text is just the
    // spelling of a byte.
    if (c.text && (c.opcode == vesk::kRdbSetMessage || c.opcode == vesk::kRdbSetFieldMessage)) {
        EXPECT_STREQ(c.field ? HalReadFieldMessage(index, c.field) : HalReadMessage(index), c.text);
    }
    SYSTEMTIME time;
    HalReadTime(index, &time);
    EXPECT_NE(time.wYear, 0); /* a change stamps the tag */

    std::string line = LastLogLine();
    // The comma behind the number keeps opcode 1 from matching a line of opcode 17.
    EXPECT_TRUE(testbed::Contains(line, "{\"opcode\":" + std::to_string(c.opcode) + ",")) << line;
    EXPECT_TRUE(testbed::Contains(line, std::string("\"tag\":\"") + c.tag + "\"")) << line;
    EXPECT_TRUE(testbed::Contains(line, "\"view\":137,\"field\":" + std::to_string(c.field)))
        << line;
    EXPECT_TRUE(testbed::Contains(line, std::string("\"value\":") + c.log)) << line;
    EXPECT_TRUE(testbed::Contains(line, "\"processed\":true")) << line;
}

// The rows run against one simulator, and each checks the value it has just set. Pump's field 6
// and Count's field 18 are not in the tag file, so those commands also have to create the field. A
// discrete byte of 2 stays 2 in the real view and the log. The quotes around hi must reach the log
// with JSON backslashes.
const CommandCase kCommandCases[] = {
    {"set_integer", vesk::kRdbSetInteger, "Count", 0, 7, nullptr, 7, "7,"},
    {"set_real", vesk::kRdbSetReal, "Level", 0, -3.5, nullptr, -3.5, "-3.5,"},
    {"set_discrete_byte_as_sent", vesk::kRdbSetDiscrete, "Pump", 0, 0, "2", 2, "2,"},
    {"set_message_with_quotes", vesk::kRdbSetMessage, "Note", 0, 0, "say \"hi\"", 0,
     "\"say \\\"hi\\\"\","},
    {"set_field_discrete", vesk::kRdbSetFieldDiscrete, "Pump", 6, 0, "1", 1, "1,"},
    {"set_field_integer", vesk::kRdbSetFieldInteger, "Count", 18, 3, nullptr, 3, "3,"},
    {"set_field_real", vesk::kRdbSetFieldReal, "Level", 17, 42.5, nullptr, 42.5, "42.5,"},
    {"set_field_message", vesk::kRdbSetFieldMessage, "Level", 137, 0, "ft3", 0, "\"ft3\","},
};

INSTANTIATE_TEST_SUITE_P(Opcodes, HalsptCommands, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                             return std::string(info.param.description);
                         });

class HalsptRequests : public WithSimulator {};

TEST_F(HalsptRequests, AcknowledgementAndAlarmEntryAreRecorded) {
    RdbCommand* ack = Fill(NewBlock(), vesk::kRdbAckRemote, "Level", 0);
    // 15 characters and the terminating zero make the 16 bytes copied.
    memcpy(ack->value, "operator saw it", 16);
    EXPECT_EQ(Send(ack), 1ul);
    EXPECT_NE(ack->processed, 0);
    EXPECT_TRUE(testbed::Contains(LastLogLine(), "\"opcode\":17,\"command\":\"AckRemote\""))
        << LastLogLine();
    EXPECT_TRUE(testbed::Contains(LastLogLine(), "\"value\":\"operator saw it\"")) << LastLogLine();

    // An alarm entry has no use for the field, so 0x4444 is put there to be recognised in the log,
    // where it appears in decimal as 17476. In the same way 0xDEADBEEF below is expected as
    // 3735928559.
    RdbCommand* entry = Fill(NewBlock(), vesk::kRdbAlmBufAddEntry, "Count", 0x4444);
    entry->viewId = 300;
    uint32_t value = 5, extra = 0xDEADBEEF;
    memcpy(entry->value, &value, 4);
    // The offset of the extra word counts from the start of the block, not from its value area.
    memcpy(reinterpret_cast<uint8_t*>(entry) + vesk::kRdbEntryExtraOffset, &extra, 4);
    EXPECT_EQ(Send(entry), 1ul);
    std::string line = LastLogLine();
    /* The field word is whatever the block held: the command leaves it. */
    EXPECT_TRUE(
        testbed::Contains(line, "\"view\":300,\"field\":17476,\"value\":5,\"extra\":3735928559"))
        << line;

    // The simulator numbers entries from its start, so "alarm 1" and the total of 1 hold only
    // while no other test of this suite adds an entry.
    sim_->process().Send("alarms");
    std::vector<std::string> out = sim_->process().Sync();
    EXPECT_EQ(testbed::LineWith(out, "alarm 1:"),
              "alarm 1: Count view 300 value 5 extra 3735928559");
    EXPECT_EQ(testbed::LineWith(out, "entries"), "1 alarm-buffer entries");
    sim_->process().Send("show Level");
    out = sim_->process().Sync();
    EXPECT_TRUE(
        testbed::Contains(testbed::LineWith(out, "Level ("), "acks 1 last \"operator saw it\""));
}

TEST_F(HalsptRequests, RefusedCommandsAreNotMarked) {
    // 0x33 is 51 in decimal, the form in which the error names it.
    RdbCommand* unknown = Real(NewBlock(), 0x33, "Level", 0, 1);
    EXPECT_EQ(Send(unknown), 0ul);
    EXPECT_EQ(unknown->processed, 0);
    EXPECT_TRUE(
        testbed::Contains(LastLogLine(), "\"processed\":false,\"error\":\"unknown opcode 51\""))
        << LastLogLine();

    RdbCommand* noTag = Real(NewBlock(), vesk::kRdbSetReal, "Level", 0, 1);
    // Level's valid index is replaced by one far past the six tags, which leaves the missing tag
    // as the sole reason to refuse.
    noTag->tagIndex = 999;
    EXPECT_EQ(Send(noTag), 0ul);
    EXPECT_EQ(noTag->processed, 0);
    EXPECT_TRUE(testbed::Contains(LastLogLine(), "\"error\":\"no tag 999\"")) << LastLogLine();

    /* A block outside the shared arena means nothing to the simulator. */
    RdbCommand local;
    memset(&local, 0, sizeof local);
    Real(&local, vesk::kRdbSetReal, "Level", 0, 1);
    EXPECT_EQ(HalSendCommand(CommandMessage(), &local, 0), 0ul);
    EXPECT_EQ(local.processed, 0);
    // A block the simulator cannot reach is refused like the others and still leaves a log line,
    // unlike the foreign message number below, which leaves none.
    EXPECT_TRUE(testbed::Contains(LastLogLine(), "outside the shared heap arena")) << LastLogLine();

    /* A message number that is not "rdbCmdMsg" is not a command at all. */
    size_t logged = sim_->LogLines().size();
    RdbCommand* wrong = Real(NewBlock(), vesk::kRdbSetReal, "Level", 0, 1);
    EXPECT_EQ(HalSendCommand(RegisterWindowMessageA("notTheCommandMessage"), wrong, 0), 0ul);
    EXPECT_EQ(wrong->processed, 0);
    EXPECT_EQ(sim_->LogLines().size(), logged);
}

/* ---- connections and change reports ---- */

class HalsptNotifications : public WithSimulator {
protected:
    /* Sets a real tag to a new value through a command. */
    void Change(const char* tag) {
        // Setting the value a tag already has is no change and brings no report. The counter is
        // static and so runs on across the tests of the process, which makes each call give a
        // value not used by an earlier one: 1001, 1002 and so on.
        static double next = 1000;
        EXPECT_EQ(Send(Real(NewBlock(), vesk::kRdbSetReal, tag, 0, ++next)), 1ul);
    }
    std::vector<testbed::MessageWindow::Received> Reports() {
        return window_.Take(PointChangedMessage());
    }

    testbed::MessageWindow window_;
};

TEST_F(HalsptNotifications, ActivatedTagsAreReportedToTheirConnection) {
    DWORD id = HalAttach(window_.hwnd());
    ASSERT_NE(id, 0ul);
    WORD level = Index("Level"), count = Index("Count");
    // A handle is an opaque value here, so any distinct number will do. What counts is that
    // deactivating passes the same value as activating did.
    void* hpt = reinterpret_cast<void*>(0x30001000);
    EXPECT_TRUE(HalActivate(id, level, 0, hpt, 40));
    EXPECT_TRUE(Reports().empty()); /* code 40 reports changes only */

    Change("Level");
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    // A report names the tag in wParam and the connection in lParam, so a window serving several
    // connections can tell them apart.
    EXPECT_EQ(reports[0].wParam, level);
    EXPECT_EQ(static_cast<DWORD>(reports[0].lParam), id);

    Change("Count");
    EXPECT_TRUE(Reports().empty()); /* not activated */

    /* The same value again is no change. */
    RdbCommand* same = Real(NewBlock(), vesk::kRdbSetReal, "Level", 0, HalReadAnalog(level));
    // The command is still applied and answered with 1. Being applied and having changed something
    // are separate results, and only a change is reported.
    EXPECT_EQ(Send(same), 1ul);
    EXPECT_TRUE(Reports().empty());

    /* A console set is a change like any other. */
    sim_->process().Send("set Level 5.5");
    // Sync waits for the console's answer. The report is posted before that answer, so it can be
    // looked for at once.
    sim_->process().Sync();
    EXPECT_EQ(Reports().size(), 1u);

    /* Code 41 reports the point at once, too. */
    EXPECT_TRUE(HalActivate(id, count, 0, hpt, 41));
    reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].wParam, count);

    /* Two handles of one tag: one report per change. */
    EXPECT_TRUE(HalActivate(id, level, 0, reinterpret_cast<void*>(0x30002000), 40));
    Change("Level");
    EXPECT_EQ(Reports().size(), 1u);

    /* Deactivating both handles ends the reports. */
    HalDeactivate(id, level, 0, hpt);
    // The second handle still holds the tag, so there is one more report. Only the call that drops
    // the last handle silences it.
    Change("Level");
    EXPECT_EQ(Reports().size(), 1u);
    HalDeactivateKeepRemote(id, level, 0, reinterpret_cast<void*>(0x30002000));
    Change("Level");
    EXPECT_TRUE(Reports().empty());

    HalDetach(id);
    EXPECT_FALSE(HalActivate(id, level, 0, hpt, 40)); /* the id is gone */
    // Count was activated with code 41 and never deactivated, so this change shows that detaching
    // drops the activations a connection still has.
    Change("Count");
    EXPECT_TRUE(Reports().empty());
}

TEST_F(HalsptNotifications, StateZeroHoldsReportsBackUntilItIsRestored) {
    DWORD id = HalAttach(window_.hwnd());
    ASSERT_NE(id, 0ul);
    WORD level = Index("Level");
    EXPECT_TRUE(HalActivate(id, level, 0, reinterpret_cast<void*>(0x30003000), 40));
    // The exchange returns the state it replaces: on for a new connection, then 0 when the state
    // is restored further down.
    EXPECT_EQ(HalExchangeNotifyState(id, 0), vesk::sim::kNotifyOn);
    Change("Level");
    Change("Level");
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(HalExchangeNotifyState(id, vesk::sim::kNotifyOn), 0ul);
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u); /* one report for the held changes of one tag */
    EXPECT_EQ(reports[0].wParam, level);
    Change("Level");
    EXPECT_EQ(Reports().size(), 1u);
    HalDetach(id);
}

TEST_F(HalsptNotifications, ConnectionsAreDistinctAndUnknownIdsAreRefused) {
    DWORD a = HalAttach(window_.hwnd());
    DWORD b = HalAttach(window_.hwnd());
    EXPECT_NE(a, 0ul);
    EXPECT_NE(b, 0ul);
    EXPECT_NE(a, b);
    HalDetach(a);
    DWORD c = HalAttach(window_.hwnd());
    // The freed slot can be handed out again, but under a new id, so calls still made with the old
    // one are refused instead of reaching the new client.
    EXPECT_NE(c, a); /* a slot used again gets a new id */
    EXPECT_FALSE(HalActivate(a, Index("Level"), 0, nullptr, 40));
    EXPECT_EQ(HalExchangeNotifyState(a, 0), 0ul);
    // Connection b is live, so these two refusals can only be due to the tag index.
    EXPECT_FALSE(HalActivate(b, 0, 0, nullptr, 40)); /* no tag 0 */
    EXPECT_FALSE(HalActivate(b, 999, 0, nullptr, 40));
    HalDetach(b);
    HalDetach(c);
    // 0 is what a refused attach returns and names no connection. Detaching it must have no
    // effect.
    HalDetach(0);
}

TEST_F(HalsptNotifications, ThousandsOfConnectionsGetIdsNoOtherConnectionHad) {
    std::vector<DWORD> ids;
    // Fills every slot, which works only when the earlier tests of the suite have detached all
    // their connections.
    for (int i = 0; i < vesk::sim::kMaxConnections; ++i) {
        DWORD id = HalAttach(window_.hwnd());
        ASSERT_NE(id, 0ul) << "connection " << i;
        ids.push_back(id);
    }
    /* Every slot holds a live client: the next one is refused. */
    EXPECT_EQ(HalAttach(window_.hwnd()), 0ul);
    /* Slots used again, the last one included, get ids never seen. */
    std::vector<DWORD> seen = ids;
    for (size_t at : {size_t(0), ids.size() / 2, ids.size() - 1}) {
        HalDetach(ids[at]);
        DWORD again = HalAttach(window_.hwnd());
        ASSERT_NE(again, 0ul);
        // The new id takes the old one's place, so the loop below detaches exactly the live
        // connections, while seen keeps both old and new for the comparison.
        ids[at] = again;
        seen.push_back(again);
    }
    // Sorting brings equal ids next to each other, so finding no equal neighbours proves that all
    // of them differ.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "an id came twice";
    for (DWORD id : ids) HalDetach(id);
    EXPECT_NE(HalAttach(window_.hwnd()), 0ul) << "detached slots are free again";
    sim_->process().Send("status");
    std::vector<std::string> status = sim_->process().Sync();
    EXPECT_EQ(status.size(), 2u) << "the status line and the one connection left";
    for (const std::string& line : status) {
        size_t at = line.find("connection 0x");
        // "connection " is 11 characters long, so the parse starts at "0x", a prefix strtoul
        // accepts in base 16. The id of the attach just above was not kept, so it is taken from
        // the status output to free the slot for later tests.
        if (at != std::string::npos) HalDetach(strtoul(line.c_str() + at + 11, nullptr, 16));
    }
}

/* A full table takes back the slot of a client whose window is gone (its
 * process ended without detaching), and only that one. */
TEST_F(HalsptNotifications, AFullTableTakesBackTheSlotOfAClientWhoseWindowIsGone) {
    HWND doomed = testbed::MakeHiddenWindow("STATIC", nullptr, "doomed client");
    ASSERT_NE(doomed, nullptr);
    std::vector<DWORD> ids;
    ids.push_back(HalAttach(doomed));
    for (int i = 1; i < vesk::sim::kMaxConnections; ++i) ids.push_back(HalAttach(window_.hwnd()));
    for (DWORD id : ids) ASSERT_NE(id, 0ul);
    EXPECT_EQ(HalAttach(window_.hwnd()), 0ul) << "every client is live";
    DestroyWindow(doomed);
    const DWORD taken = HalAttach(window_.hwnd());
    EXPECT_NE(taken, 0ul) << "the gone client's slot was not taken back";
    EXPECT_EQ(taken & vesk::sim::kSlotMask, ids[0] & vesk::sim::kSlotMask);
    EXPECT_EQ(HalAttach(window_.hwnd()), 0ul);
    HalDetach(taken);
    for (size_t i = 1; i < ids.size(); ++i) HalDetach(ids[i]);
}

TEST_F(HalsptNotifications, AConnectionActivatesThousandsOfHandlesAndEachTagReportsOnce) {
    DWORD id = HalAttach(window_.hwnd());
    ASSERT_NE(id, 0ul);
    WORD level = Index("Level");
    WORD count = Index("Count");
    constexpr int kHandles = 3000;
    for (int i = 0; i < kHandles; ++i) {
        // Odd numbers go to Level and even ones to Count, 1500 handles each. The values lie 16
        // apart, so the loop that deactivates Level can rebuild them from the same i.
        WORD tag = i % 2 ? level : count;
        ASSERT_TRUE(HalActivate(id, tag, 0, reinterpret_cast<void*>(0x30000000 + 16 * i), 40))
            << "activation " << i;
    }
    Change("Level");
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].wParam, level);
    /* Deactivating every handle of Level stops its reports; Count's stay. */
    for (int i = 1; i < kHandles; i += 2)
        HalDeactivate(id, level, 0, reinterpret_cast<void*>(0x30000000 + 16 * i));
    Change("Level");
    EXPECT_TRUE(Reports().empty());
    sim_->process().Send("set Count 99");
    sim_->process().Sync();
    EXPECT_EQ(Reports().size(), 1u);
    HalDetach(id);
    // 98 differs from the 99 set before, so the tag does change and the silence must come from the
    // detach.
    sim_->process().Send("set Count 98");
    sim_->process().Sync();
    EXPECT_TRUE(Reports().empty());
}

TEST_F(HalsptNotifications, RemoteTagDeletesAreCounted) {
    // Deletes are counted by call and not by tag, so the same tag twice makes 2.
    HalRemoteTagDelete(Index("Note"));
    HalRemoteTagDelete(Index("Note"));
    sim_->process().Send("status");
    std::string line = testbed::LineWith(sim_->process().Sync(), "database ");
    EXPECT_TRUE(testbed::Contains(line, "remote-tag deletes 2")) << line;
}

/* ---- down, up and gone ---- */

class HalsptAvailability : public WithSimulator {};

TEST_F(HalsptAvailability, DownSendsNotOkAndRefusesCommandsUntilUp) {
    testbed::MessageWindow window;
    ASSERT_TRUE(RDBRegisterNotOK(window.hwnd()));
    DWORD id = HalAttach(window.hwnd());
    ASSERT_NE(id, 0ul);

    sim_->process().Send("down");
    std::vector<std::string> out = sim_->process().Sync();
    EXPECT_NE(testbed::LineWith(out, "down: rdbNotOkMsg sent to window"), "");
    auto notOk = window.Take(NotOkMessage());
    ASSERT_EQ(notOk.size(), 1u);
    EXPECT_EQ(notOk[0].wParam, 0u);
    EXPECT_EQ(notOk[0].lParam, 0);

    EXPECT_FALSE(HalRdbAvailable());
    EXPECT_EQ(HalAttach(window.hwnd()), 0ul);
    // The connection was made before the database went down. It outlives that, but activates
    // nothing meanwhile.
    EXPECT_FALSE(HalActivate(id, Index("Level"), 0, nullptr, 40));
    // The index is resolved now and the same block is sent again after "up", where it must change
    // Level. The name lookup therefore has to answer while the database is down.
    RdbCommand* block = Real(NewBlock(), vesk::kRdbSetReal, "Level", 0, 77);
    EXPECT_EQ(Send(block), 0ul);
    EXPECT_EQ(block->processed, 0);
    EXPECT_TRUE(testbed::Contains(LastLogLine(), "\"error\":\"the database is down\""))
        << LastLogLine();
    EXPECT_NE(HalReadAnalog(Index("Level")), 77.0);

    sim_->process().Send("up");
    sim_->process().Sync();
    EXPECT_TRUE(HalRdbAvailable());
    EXPECT_EQ(Send(block), 1ul);
    EXPECT_EQ(HalReadAnalog(Index("Level")), 77.0);

    /* With the registration cancelled, down sends nothing. */
    EXPECT_TRUE(RDBRegisterNotOK(nullptr));
    sim_->process().Send("down");
    out = sim_->process().Sync();
    EXPECT_NE(testbed::LineWith(out, "down: no window registered"), "");
    EXPECT_TRUE(window.Take(NotOkMessage()).empty());
    // Leaves the database up for the next test, which shares this simulator.
    sim_->process().Send("up");
    sim_->process().Sync();
    HalDetach(id);
}

TEST_F(HalsptAvailability, AfterQuitNothingIsAvailableAndSendsReturnUnmarked) {
    testbed::MessageWindow window;
    ASSERT_TRUE(RDBRegisterNotOK(window.hwnd()));
    // Built before the quit, because Fill has to look up the tag name. This test ends the suite's
    // simulator for good, so it has to stay the last one of the suite.
    RdbCommand* block = Real(NewBlock(), vesk::kRdbSetReal, "Level", 0, 5);
    EXPECT_EQ(sim_->Quit(), 0ul);
    /* Quitting takes the database down first, with the not-OK message. */
    EXPECT_EQ(window.Take(NotOkMessage()).size(), 1u);
    EXPECT_FALSE(HalRdbAvailable());
    EXPECT_EQ(HalAttach(window.hwnd()), 0ul);
    EXPECT_EQ(Send(block), 0ul);
    EXPECT_EQ(block->processed, 0);
}

/* ---- a plant at full size ---- */

TEST(HalsptPlant, AFullPlantIsReadAndChangesByItselfWithoutAScript) {
    testbed::Simulator sim;
    // One tag of its own and 65534 generated ones make 65535, the most a 16-bit index can name.
    // Own comes first, so PlantN gets index N + 1 and Plant65534 the last index, 65535.
    ASSERT_TRUE(sim.Start("name,type,value,MinEU,MaxEU,generator\nOwn,real,1,0,10,step 200ms\n",
                          "--plant 65534"));
    EXPECT_EQ(HalTagLookup("Own"), 1ul);
    EXPECT_EQ(HalTagLookup("plant65534"), 65535ul);
    EXPECT_EQ(HalTagLookup("Plant65535"), 0ul);
    EXPECT_EQ(HalTagType(65535), static_cast<DWORD>(vesk::tagdb::kTypeMessage));
    double limit = 0;
    EXPECT_TRUE(HalReadFieldAnalog(static_cast<WORD>(HalTagLookup("Plant65531")), 17, &limit));
    EXPECT_EQ(limit, 90);

    testbed::MessageWindow window;
    window.Take(PointChangedMessage()); /* what earlier tests left */
    DWORD id = HalAttach(window.hwnd());
    ASSERT_NE(id, 0ul);
    WORD own = 1;
    WORD ramp = static_cast<WORD>(HalTagLookup("Plant00030")); /* a ramp of 5 s */
    EXPECT_TRUE(HalActivate(id, own, 0, reinterpret_cast<void*>(0x30001000), 40));
    EXPECT_TRUE(HalActivate(id, ramp, 0, reinterpret_cast<void*>(0x30001010), 40));
    std::map<WPARAM, int> reports;
    // Generators change tags without a command or console line to wait for, so this polls, for at
    // most 100 times 50 ms, about 5 s. Own steps every 200 ms and needs well under a second for
    // its three reports.
    for (int wait = 0; wait < 100 && (reports[own] < 3 || reports[ramp] < 3); ++wait) {
        Sleep(50);
        for (const auto& r : window.Take(PointChangedMessage())) {
            EXPECT_EQ(static_cast<DWORD>(r.lParam), id);
            ++reports[r.wParam];
        }
    }
    EXPECT_GE(reports[own], 3);
    EXPECT_GE(reports[ramp], 3);
    // The loop condition itself creates the entries of both tags in the map, so a size above 2
    // means that some other tag was reported.
    EXPECT_EQ(reports.size(), 2u) << "only the activated tags are reported";
    double now = HalReadAnalog(own);
    // A step generator takes just the two ends of the range, here MinEU 0 and MaxEU 10.
    EXPECT_TRUE(now == 0 || now == 10) << now;
    HalDetach(id);
    EXPECT_EQ(sim.Quit(), 0ul);
}

/* The activation pool holds exactly kActivationPool records, one connection
 * at most kMaxActivations of them, and deactivated records serve again: the
 * published state's own bookkeeping, as HALSPT.dll and the simulator use
 * it, on a state of this process. Activation n of a connection is of tag
 * n % 65535 + 1, so no tag's list grows long. */
TEST(HalsptActivationPool, FillsExactlyAndDeactivatedRecordsComeBack) {
    std::unique_ptr<vesk::sim::Shared> shared(new vesk::sim::Shared());
    constexpr DWORD kTags = 65535;
    auto tag = [](DWORD n) { return static_cast<WORD>(n % kTags + 1); };
    std::vector<DWORD> made;
    DWORD total = 0;
    for (int c = 0; c < 8; ++c) {
        vesk::sim::Connection& connection = shared->connections[c];
        DWORD n = 0;
        while (n <= vesk::sim::kMaxActivations &&
               vesk::sim::AddActivation(*shared, connection, tag(n), 16 + 16 * n) != nullptr) {
            ++n;
        }
        made.push_back(n);
        total += n;
        if (n < vesk::sim::kMaxActivations) break;
    }
    EXPECT_EQ(made[0], vesk::sim::kMaxActivations) << "one connection's limit";
    EXPECT_EQ(total, vesk::sim::kActivationPool) << "the pool's size";

    /* Every record of the first connection back, and taken again. */
    vesk::sim::Connection& first = shared->connections[0];
    vesk::sim::ClearConnection(*shared, first);
    DWORD again = 0;
    while (again < made[0] &&
           vesk::sim::AddActivation(*shared, first, tag(again), 16 + 16 * again) != nullptr) {
        ++again;
    }
    EXPECT_EQ(again, made[0]) << "deactivated records did not come back to the pool";
    EXPECT_EQ(shared->activationsLive, vesk::sim::kActivationPool);
}

/* ---- writes after the simulator idled ---- */

/* Runs in a writer process: builds a set-real command for `tag` in a block
 * of the shared arena, waits for the start event so that every writer sends
 * at the same moment, sends it, and exits with 0 when it came back marked. */
int WriterMain(const char* eventName, const char* tag, const char* valueText) {
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, eventName);
    WORD index = Index(tag);
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    auto* block =
        static_cast<RdbCommand*>(QfHeapAlloc(heap, 0x2002, sizeof(RdbCommand), kSource, __LINE__));
    // The exit code tells the parent how far the writer came: 3 when something could not be set
    // up, 4 when the start event did not come within 60 s, 1 when the block came back unmarked, 0
    // when it was marked.
    if (!go || index == 0 || !block) return 3;
    memset(block, 0, sizeof *block);
    double value = atof(valueText);
    block->opcode = vesk::kRdbSetReal;
    block->tagIndex = index;
    block->viewId = vesk::kDefaultViewId;
    memcpy(block->value, &value, sizeof value);
    if (WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) return 4;
    HalSendCommand(CommandMessage(), block, 0);
    // Judged by the mark in the block, which has to be read before the heap holding the block is
    // destroyed.
    int result = block->processed ? 0 : 1;
    QfHeapDestroy(heap, kSource, __LINE__);
    CloseHandle(go);
    return result;
}

class HalsptIdle : public WithSimulator {};

/* Wine takes a window thread that has not asked for a message for 5 s as
 * hung; a send that gives up on a hung window then loses the first writes
 * that wake it. Every write must arrive, once. */
TEST_F(HalsptIdle, WritesFromSeveralProcessesAfterAnIdleSpellAllArriveOnce) {
    int round = 0;
    for (int writers : {2, 4, 8}) {
        // The round goes into the event name and the values, so rounds cannot be confused: the
        // writers send 100 and 101, then 200 to 203, then 300 to 307.
        ++round;
        char eventName[128];
        snprintf(eventName, sizeof eventName, "vesk.test.writers%s.%d", QfHeapInstanceSuffix(),
                 round);
        // A manual-reset event, not yet signalled. One SetEvent then releases all the waiting
        // writers, and one that begins its wait late still gets through. An auto-reset event would
        // release a single writer.
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, eventName);
        ASSERT_NE(go, nullptr);
        std::vector<std::unique_ptr<testbed::Process>> children;
        for (int i = 0; i < writers; ++i) {
            children.emplace_back(new testbed::Process);
            char arguments[192];
            snprintf(arguments, sizeof arguments, "--writer %s Level %d", eventName,
                     round * 100 + i);
            // Each child is this same program, which main turns into a writer when it sees the
            // --writer arguments.
            EXPECT_TRUE(children.back()->Start("halspt_test.exe", arguments));
        }
        Sleep(5600); /* past the hang threshold, with the writers ready */
        // Counted before the writers are released, so the search below covers all of their lines
        // and none from earlier rounds.
        size_t logBefore = sim_->LogLines().size();
        SetEvent(go);
        for (int i = 0; i < writers; ++i)
            EXPECT_EQ(children[i]->Wait(), 0ul) << writers << " writers, writer " << i;
        // All writers have exited and their sends have returned, so the log read here is complete
        // for the round.
        std::vector<std::string> log = sim_->LogLines();
        for (int i = 0; i < writers; ++i) {
            std::string value = "\"value\":" + std::to_string(round * 100 + i) + ",";
            int seen = 0;
            for (size_t n = logBefore; n < log.size(); ++n)
                seen += testbed::Contains(log[n], value) ? 1 : 0;
            // 0 would mean a lost write and 2 one that was applied twice, for instance by a
            // repeated send.
            EXPECT_EQ(seen, 1) << writers << " writers, writer " << i;
        }
        CloseHandle(go);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Five arguments are the program name, --writer, the event name, the tag and the value. This
    // is decided before GoogleTest starts, so a writer process runs no tests and its exit code is
    // WriterMain's.
    if (argc == 5 && strcmp(argv[1], "--writer") == 0) return WriterMain(argv[2], argv[3], argv[4]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
