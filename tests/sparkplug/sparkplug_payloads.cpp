/*
 * This file contains sparkplug_payloads, a host program over the bridge's
 * Sparkplug B encoder and decoder for the check by an independent decoder:
 *
 *   sparkplug_payloads write DIR        writes an edge node's NBIRTH, DBIRTH,
 *                                       DDATA and NDEATH, and a DCMD, as
 *                                       DIR/<type>.bin
 *   sparkplug_payloads command TOPIC FILE
 *                                       reads FILE as a command on TOPIC to
 *                                       the edge node Plant1/hmi1 and prints
 *                                       "rebirth", "write POINT VALUE" and
 *                                       "refused REASON" lines
 */
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tools/vesk-mqtt/sparkplug.h"
#include "vesk.h"

using namespace vesk::mqtt;
using namespace vesk::mqtt::sparkplug;

namespace {

// A fixed time instead of the clock keeps the payloads the same from run to run.
const uint64_t kNow = 1798761600123ULL;

// Both verbs use the same node, so the written files and the commands read back refer to one list
// of points. Its order matters: the birth's readings are matched to it by position, and index 0 in
// the DDATA is Pump1.
EdgeNode Plant() {
    return EdgeNode({"Plant1", "hmi1", "runtime"}, {"Pump1", "Motor1Run", "BatchCount", "Banner"});
}

// Fills the real and the integer from the same number and lets kind say which counts. 12.5 as a
// real also leaves 12 in the integer, which is then not the value. The quality is 192 until a
// caller changes it.
vesk::cli::Reading Reading(int type, double value, const std::string& text = "") {
    vesk::cli::Reading r;
    r.type = type;
    r.kind = type == VESK_REAL      ? vesk::cli::Reading::kReal
             : type == VESK_MESSAGE ? vesk::cli::Reading::kText
                                    : vesk::cli::Reading::kInteger;
    r.real = value;
    r.integer = static_cast<long long>(value);
    r.text = text;
    r.quality = 192;
    return r;
}

// The directory must exist already, because opening a file does not create it; the stream then
// stays failed and this gives false. Binary mode keeps Windows from expanding newline bytes inside
// a payload.
bool Save(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::ofstream out(dir + "/" + name + ".bin", std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

int WritePayloads(const std::string& dir) {
    EdgeNode node = Plant();
    // The will is taken before the birth because a client hands it to the broker when it connects,
    // ahead of any message. It is saved last, but its content belongs to the connection that the
    // births below open.
    std::string will = node.WillForNextConnection(kNow).payload;
    bool ok = Save(dir, "nbirth", node.NodeBirth(kNow).payload);
    // Once one save fails, the later ones are skipped together with the node calls in their
    // arguments.
    ok = ok &&
         Save(dir, "dbirth",
              node.DeviceBirth({Reading(VESK_REAL, 12.5), Reading(VESK_DISCRETE, 1),
                                Reading(VESK_INTEGER, -42), Reading(VESK_MESSAGE, 0, "Line A up")},
                               kNow)
                  .payload);
    vesk::cli::Reading changed = Reading(VESK_REAL, 13.75);
    changed.quality = 24;
    ok = ok && Save(dir, "ddata", node.DeviceData({{0, changed}}, kNow + 1).payload);
    ok = ok && Save(dir, "ndeath", will);

    // Built by hand, since an edge node receives commands and does not make them. The metric is
    // identified by its alias alone and carries no name.
    Payload command;
    command.hasTimestamp = true;
    command.timestamp = kNow;
    Metric m;
    m.hasAlias = true;
    m.alias = 2;
    m.hasDatatype = true;
    m.datatype = kBoolean;
    m.value.kind = Value::kBool;
    m.value.boolValue = true;
    command.metrics.push_back(m);
    std::string bytes, error;
    ok = ok && EncodePayload(command, &bytes, &error) && Save(dir, "dcmd", bytes);
    if (!ok) fprintf(stderr, "sparkplug_payloads: cannot write to %s\n", dir.c_str());
    return ok ? 0 : 1;
}

int ReadCommand(const std::string& topic, const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EdgeNode node = Plant();
    Command command;
    std::string error;
    // Failing here means that the command as a whole could not be read. Single writes that are
    // turned down do not fail it: they are printed as refused lines and the program still ends
    // with 0.
    if (!node.ReadCommand(topic, bytes, &command, &error)) {
        printf("error %s\n", error.c_str());
        return 1;
    }
    if (command.rebirth) printf("rebirth\n");
    for (const sparkplug::Write& w : command.writes) {
        // A write names its point by index, so the name is looked up in the node's own list.
        printf("write %s %s\n", node.points()[w.point].c_str(), w.value.c_str());
    }
    for (const std::string& reason : command.refused) printf("refused %s\n", reason.c_str());
    return 0;
}

}  // namespace

// The argument count must match exactly. Exit code 2 marks wrong usage, apart from the 1 of a
// payload that failed.
int main(int argc, char** argv) {
    std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "write" && argc == 3) return WritePayloads(argv[2]);
    if (verb == "command" && argc == 4) return ReadCommand(argv[2], argv[3]);
    fprintf(stderr, "usage: sparkplug_payloads write DIR | command TOPIC FILE\n");
    return 2;
}
