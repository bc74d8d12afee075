/*
 * This file contains the tools' resolution of point names and the texts of
 * the recovery layer's causes.
 */
#include "tools/kit/names.h"

#include "tools/kit/field_catalogue.h"
#include "tools/kit/reading.h"
#include "vesk_recovery.h"

namespace vesk {
namespace cli {

bool IsRemoteReference(const std::string& name) {
    if (name.find(':') == std::string::npos || name.empty()) return false;
    unsigned char first = static_cast<unsigned char>(name[0]);
    bool alnum = (first >= '0' && first <= '9') ||
                 ((first | 0x20) >= 'a' && (first | 0x20) <= 'z') || first >= 0xC0;
    return alnum || std::string("!#$%&-@\\_").find(static_cast<char>(first)) != std::string::npos;
}

std::string WhyUnresolved(ACCID accid, const std::string& name) {
    if (IsRemoteReference(name)) return "the runtime knows no remote reference of that name";
    size_t dot = name.find('.');
    if (dot == std::string::npos) return "no tag named '" + name + "'";
    std::string field = name.substr(dot + 1);
    std::string tag = name.substr(0, dot);
    const FieldRow* row = FindField(field);
    if (!row) return "no field named '" + field + "' (vesk fields lists them)";
    HPT tagPoint = VeskHandleCreate(accid, tag.c_str());
    if (!tagPoint) return "no tag named '" + tag + "'";
    int type = VeskType(accid, tagPoint);
    VeskHandleDelete(accid, tagPoint);
    std::string classes;
    for (const std::string& c : ClassNames(row->classMask))
        classes += (classes.empty() ? "" : ", ") + c;
    return "field " + std::string(row->name) + " does not apply to " + tag + ", a " +
           TypeName(type) + " tag (it applies to " + (classes.empty() ? "no tag" : classes) +
           " tags)";
}

HPT ResolvePoint(ACCID accid, const std::string& name, std::string* why) {
    why->clear();
    if (name.empty()) {
        *why = "an empty point name";
        return nullptr;
    }
    if (name.size() > kMaxPointName) {
        *why = "a point name of " + std::to_string(name.size()) + " characters; at most " +
               std::to_string(kMaxPointName);
        return nullptr;
    }
    /* Never the whole name straight to the library: a field of a tag whose
     * type has no fields would meet its modal assertion box. */
    HPT point = nullptr;
    const int made = VeskPointCreate(accid, name.c_str(), &point);
    if (made == VESK_POINT_MADE) return point;
    if (made == VESK_POINT_NOT_OK || !VeskOK(accid)) return nullptr;
    *why = made == VESK_POINT_BAD_NAME ? VeskPointErrorText(made) : WhyUnresolved(accid, name);
    return nullptr;
}

const char* CauseText(int cause) {
    switch (cause) {
        case VESK_RECOVERY_CAUSE_NOT_OK_MESSAGE:
            return "the runtime's database went down";
        case VESK_RECOVERY_CAUSE_NOT_OK:
            return "the runtime is not available";
        case VESK_RECOVERY_CAUSE_UNPROCESSED:
            return "a command came back unprocessed";
        default:
            return "the runtime restarted";
    }
}

}  // namespace cli
}  // namespace vesk
