/*
 * This file contains VeskPointCreate: a point's handle made so that the
 * library never meets a field of a tag whose type has no class bit (for
 * such a field the library shows its modal assertion box, which a tool
 * running unattended never answers).
 */
#include <string.h>

#include "vesk_recovery.h"

enum { kMaxNameLength = 499 };

/* The library's own rule: a name with a ":" whose first character is a
 * letter, a digit or one of ! # $ % & - @ \ _ is a remote reference, and
 * the runtime resolves it whole, dots included. On Windows the letters are
 * those of the process's code page, as the library classifies them. */
static int IsRemoteReference(const char* name) {
    unsigned char c = (unsigned char)name[0];
    if (strchr(name, ':') == NULL) return 0;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return 1;
    if (strchr("!#$%&-@\\_", (int)c) != NULL) return 1;
#ifdef _WIN32
    if (c >= 0x80 && IsCharAlphaNumericA((CHAR)c)) return 1;
#endif
    return 0;
}

/* Only these tag types have a class bit, and so fields. */
static int HasFields(int type) {
    switch (type) {
        case VESK_DISCRETE:
        case VESK_INTEGER:
        case VESK_REAL:
        case VESK_MESSAGE:
        case VESK_ALARM_GROUP:
        case VESK_TREND:
        case VESK_TAG_REF:
            return 1;
        default:
            return 0;
    }
}

/* A null handle from the library: the access went away, or the name does
 * not resolve. */
static int Missing(ACCID accid) {
    return VeskOK(accid) ? VESK_POINT_NOT_FOUND : VESK_POINT_NOT_OK;
}

int VeskPointCreate(ACCID accid, const char* name, HPT* hpt) {
    size_t length;
    const char* dot;
    if (hpt == NULL) return VESK_POINT_NO_OUTPUT;
    *hpt = NULL;
    if (name == NULL) return VESK_POINT_BAD_NAME;
    for (length = 0; length <= kMaxNameLength && name[length] != '\0'; ++length) {
    }
    if (length == 0 || length > kMaxNameLength) return VESK_POINT_BAD_NAME;
    if (accid == NULL) return VESK_POINT_NOT_OK;

    dot = strchr(name, '.');
    if (dot != NULL && !IsRemoteReference(name)) {
        /* The tag alone first: its type decides whether a field may be asked
         * for at all. */
        char tag[kMaxNameLength + 1];
        HPT probe;
        int type;
        memcpy(tag, name, (size_t)(dot - name));
        tag[dot - name] = '\0';
        probe = VeskHandleCreate(accid, tag);
        if (probe == NULL) return Missing(accid);
        type = VeskType(accid, probe);
        VeskHandleDelete(accid, probe);
        if (!HasFields(type)) return VESK_POINT_NO_FIELDS;
    }
    *hpt = VeskHandleCreate(accid, name);
    return *hpt != NULL ? VESK_POINT_MADE : Missing(accid);
}

const char* VeskPointErrorText(int code) {
    switch (code) {
        case VESK_POINT_MADE:
            return "the point's handle was made";
        case VESK_POINT_BAD_NAME:
            return "the point name is missing, empty or longer than 499 characters";
        case VESK_POINT_NOT_OK:
            return "the access to the runtime is not OK";
        case VESK_POINT_NOT_FOUND:
            return "no such tag or field";
        case VESK_POINT_NO_FIELDS:
            return "the tag's type has no fields (only tags of types 1, 2, 3, 4, 7, 12 and 13 "
                   "have them)";
        case VESK_POINT_NO_OUTPUT:
            return "no place for the handle was given";
        default:
            return "unknown point error";
    }
}
