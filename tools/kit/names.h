/*
 * This file contains the interface of what the tools say about points and
 * the access: how a point name resolves to a handle (and, when it does not,
 * why), and why the recovery layer gave the access up.
 */
#ifndef VESK_TOOLS_KIT_NAMES_H
#define VESK_TOOLS_KIT_NAMES_H

#include <string>

#include "vesk.h"

namespace vesk {
namespace cli {

/* True when `name` is a remote reference (NODE:ITEM) as the library takes
 * it: a ':' in it and its first character a letter, a digit or one of
 * !#$%&-@\_. */
bool IsRemoteReference(const std::string& name);

/* Why a name the library refused does not resolve, from the catalogue's
 * field and the runtime's tag alone. */
std::string WhyUnresolved(ACCID accid, const std::string& name);

/* The one way the tools make a point's handle from its name (through
 * VeskPointCreate, so a field of a tag without fields is refused before
 * the library meets it): null, with
 * `why` set, for a name that is empty or longer than the library takes, or
 * that does not resolve (WhyUnresolved), or when the access is not OK
 * (`why` empty then: the caller says that in its own words). */
HPT ResolvePoint(ACCID accid, const std::string& name, std::string* why);

/* The text of a VESK_RECOVERY_CAUSE_ code: why the access went down. */
const char* CauseText(int cause);

}  // namespace cli
}  // namespace vesk

#endif
