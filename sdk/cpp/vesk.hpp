/*
 * vesk.hpp - a header-only C++17 wrapper of VESK.dll over include/vesk.h.
 *
 *   vesk::Access access(window);                     // throws vesk::Error
 *   vesk::Point limit = access.point("Pump1.HiLimit").value();
 *   limit.write(42.5f).value();                      // VeskWriteR
 *   float now = limit.read<float>().value();         // VeskReadR
 *   if (auto text = access.point("Status")) std::puts(text->readText().value_or("?").c_str());
 *
 * Access and Point own their handles: an Access shuts its ACCID down when it
 * goes, a Point deletes its HPT. A Point outlives its Access safely: once the
 * access is shut down (or reopened), the Point's operations give
 * Errc::closed and its destructor leaves the handle alone, since the shutdown
 * freed it. Both are movable, not copyable.
 *
 * Every operation that can fail gives a vesk::Result<T>: the value, or an
 * Error with an Errc. value() throws the Error; value_or() gives a fallback.
 * The library marks a refusal only by a fixed result (0, 3.4028235e38, a
 * fixed text); where a result is one of these, the wrapper asks the library
 * why (VeskOK, VeskType) and gives Errc::not_ok when the runtime went down,
 * Errc::wrong_type when the point's type does not suit, and the value itself
 * when it is a real value that happens to equal the fixed one.
 *
 * A write, alarm-buffer entry or acknowledgement succeeds only when the
 * runtime processed its command (VeskLastCommandProcessed); one that was
 * sent and not processed gives Errc::not_processed while the access is OK
 * (the runtime refused it; it gives no reason), Errc::not_ok when the
 * runtime went down.
 *
 * The runtime going down: the library posts notOkMessage() to the client
 * window; from then on every operation of the access gives Errc::not_ok.
 * Call reopen() once the runtime is back (points must be made again).
 *
 * Threads: as for the C interface. An Access and its Points are used from
 * one thread at a time, and the thread that opened the first access of the
 * machine dispatches window messages.
 */
#ifndef VESK_HPP
#define VESK_HPP

#include <vesk.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

enum class Errc {
    not_available = 1,  // no access: the runtime's database is not available
    not_ok,             // the runtime went down; the access refuses until reopened
    closed,             // the access was shut down, reopened or moved from
    no_such_point,      // the name does not resolve to a point
    wrong_type,         // the point's value type does not suit the operation
    refused,            // the library refused the operation
    not_processed,      // the command was sent, and the runtime did not process it
};

inline const char* describe(Errc code) noexcept {
    switch (code) {
        case Errc::not_available:
            return "the runtime's database is not available";
        case Errc::not_ok:
            return "the runtime went down; the access must be reopened";
        case Errc::closed:
            return "the access was shut down";
        case Errc::no_such_point:
            return "no such point";
        case Errc::wrong_type:
            return "the point's value type does not suit the operation";
        case Errc::refused:
            return "the library refused the operation";
        case Errc::not_processed:
            return "the runtime did not process the command";
    }
    return "unknown error";
}

class Error : public std::runtime_error {
public:
    explicit Error(Errc code, const std::string& subject = std::string())
        : std::runtime_error(subject.empty() ? describe(code) : subject + ": " + describe(code)),
          code_(code) {}
    Errc code() const noexcept { return code_; }

private:
    Errc code_;
};

// A value or the Error that kept it from being made.
template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return ensure(), *value_; }
    const T& value() const& { return ensure(), *value_; }
    T&& value() && { return ensure(), std::move(*value_); }
    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? *value_ : static_cast<T>(std::forward<U>(fallback));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The error; only when !ok().
    const Error& error() const {
        if (ok()) throw std::logic_error("vesk::Result::error() of a value");
        return *error_;
    }
    Errc code() const { return error().code(); }

private:
    void ensure() const {
        if (!ok()) throw *error_;
    }
    std::optional<T> value_;
    std::optional<Error> error_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    void value() const {
        if (error_) throw *error_;
    }
    const Error& error() const {
        if (ok()) throw std::logic_error("vesk::Result::error() of a success");
        return *error_;
    }
    Errc code() const { return error().code(); }

private:
    std::optional<Error> error_;
};

#ifdef _WIN32
// The registered message that the library posts to a client window when the
// runtime goes down (wParam 0, lParam 0).
inline UINT notOkMessage() {
    static const UINT message = RegisterWindowMessageA("rdbNotOkMsg");
    return message;
}
#endif

namespace detail {

// One opened ACCID, shared by the Access and its Points; null once shut down.
struct Session {
    ACCID accid = nullptr;
};

// The library's fixed result of a refused VeskReadR, and the same number as
// VeskReadA gives it.
constexpr float kRefusedReal = 3.4028235e38f;
constexpr double kRefusedDouble = 3.4028234663852886e38;
constexpr LONG kOtherTypeInteger = 0x7FFFFFFF;

}  // namespace detail

class Access;

// One point handle (HPT) of an Access.
class Point {
public:
    Point(Point&& other) noexcept
        : session_(std::move(other.session_)),
          hpt_(std::exchange(other.hpt_, nullptr)),
          name_(std::move(other.name_)) {}
    Point& operator=(Point&& other) noexcept {
        if (this != &other) {
            release();
            session_ = std::move(other.session_);
            hpt_ = std::exchange(other.hpt_, nullptr);
            name_ = std::move(other.name_);
        }
        return *this;
    }
    Point(const Point&) = delete;
    Point& operator=(const Point&) = delete;
    ~Point() { release(); }

    HPT get() const noexcept { return hpt_; }
    const std::string& name() const noexcept { return name_; }
    // True while the handle is usable: its access is open.
    bool isOpen() const noexcept { return hpt_ != nullptr && session_ && session_->accid; }

    // The value type (VESK_DISCRETE ... VESK_MESSAGE, or another tag type code).
    Result<int> type() const {
        if (!isOpen()) return fail(Errc::closed);
        int type = VeskType(accid(), hpt_);
        if (type == VESK_DISCRETE && !VeskOK(accid())) return fail(Errc::not_ok);
        return type;
    }
    // The field id, 0 for the tag itself; works after the runtime went down.
    WORD fieldType() const noexcept { return isOpen() ? VeskGetFieldType(hpt_) : 0; }

    Result<void> activate() const { return done(isOpen() && VeskHandleActivate(accid(), hpt_)); }
    Result<void> deactivate() const {
        return done(isOpen() && VeskHandleDeactivate(accid(), hpt_));
    }

    // ---- typed reads: read<bool> (D, nonzero), read<int> and read<long>
    // (I), read<float> (R), read<double> (A), read<std::string> (M) ----
    template <class T>
    Result<T> read() const;

    Result<int> readDiscrete() const {
        if (!isOpen()) return fail(Errc::closed);
        int value = VeskReadD(accid(), hpt_);
        return value == 0 ? checked(value) : Result<int>(value);
    }
    Result<LONG> readInteger() const {
        if (!isOpen()) return fail(Errc::closed);
        LONG value = VeskReadI(accid(), hpt_);
        return value == 0 || value == detail::kOtherTypeInteger ? checked(value)
                                                                : Result<LONG>(value);
    }
    Result<float> readReal() const {
        if (!isOpen()) return fail(Errc::closed);
        float value = VeskReadR(accid(), hpt_);
        return value == detail::kRefusedReal ? checked(value) : Result<float>(value);
    }
    Result<double> readDouble() const {
        if (!isOpen()) return fail(Errc::closed);
        double value = VeskReadA(accid(), hpt_);
        return value == detail::kRefusedDouble ? checked(value) : Result<double>(value);
    }
    // At most maxBytes - 1 characters of a message point's text.
    Result<std::string> readText(size_t maxBytes = 256) const {
        if (!isOpen()) return fail(Errc::closed);
        std::vector<char> buffer(maxBytes < 1 ? 1 : maxBytes);
        const char* text = VeskReadM(accid(), hpt_, buffer.data(), static_cast<int>(buffer.size()));
        std::string value(text != nullptr ? text : "");
        // The library's refusal texts all begin so; a message may too.
        if (value.rfind("VeskReadM ", 0) == 0) {
            if (!VeskOK(accid())) return fail(Errc::not_ok);
            if (VeskType(accid(), hpt_) != VESK_MESSAGE) return fail(Errc::wrong_type);
        }
        return value;
    }
    // The time of the last change, as the library gives it (a UTC FILETIME).
    Result<FILETIME> time() const {
        if (!isOpen()) return fail(Errc::closed);
        FILETIME time{};
        if (VeskGetTime(accid(), hpt_, &time)) return time;
        return fail(VeskOK(accid()) ? Errc::refused : Errc::not_ok);
    }
    Result<WORD> quality() const {
        if (!isOpen()) return fail(Errc::closed);
        WORD quality = VeskGetQuality(accid(), hpt_);
        if (quality == 0 && !VeskOK(accid())) return fail(Errc::not_ok);
        return quality;
    }

    // ---- writes; view is the view number that the command carries ----
    Result<void> write(bool value, int view = VESK_DEFAULT_VIEW) const {
        if (!isOpen()) return fail(Errc::closed);
        return sent(view == VESK_DEFAULT_VIEW ? VeskWriteD(accid(), hpt_, value ? 1 : 0)
                                              : VeskViewWriteD(accid(), hpt_, value ? 1 : 0, view));
    }
    // An integer; a discrete point takes it as on (nonzero) or off.
    Result<void> write(int value, int view = VESK_DEFAULT_VIEW) const {
        if (!isOpen()) return fail(Errc::closed);
        return sent(view == VESK_DEFAULT_VIEW ? VeskWriteI(accid(), hpt_, value)
                                              : VeskViewWriteI(accid(), hpt_, value, view));
    }
    Result<void> write(long value, int view = VESK_DEFAULT_VIEW) const {
        return write(static_cast<int>(value), view);
    }
    Result<void> write(float value, int view = VESK_DEFAULT_VIEW) const {
        if (!isOpen()) return fail(Errc::closed);
        return sent(view == VESK_DEFAULT_VIEW ? VeskWriteR(accid(), hpt_, value)
                                              : VeskViewWriteR(accid(), hpt_, value, view));
    }
    Result<void> write(double value, int view = VESK_DEFAULT_VIEW) const {
        if (!isOpen()) return fail(Errc::closed);
        return sent(view == VESK_DEFAULT_VIEW ? VeskWriteA(accid(), hpt_, value)
                                              : VeskViewWriteA(accid(), hpt_, value, view));
    }
    // A text, for a message point. (const char* has its own overload, or a
    // string literal would turn into bool.)
    Result<void> write(const char* text, int view = VESK_DEFAULT_VIEW) const {
        if (!isOpen()) return fail(Errc::closed);
        if (text == nullptr) return fail(Errc::wrong_type);
        return sent(view == VESK_DEFAULT_VIEW ? VeskWriteM(accid(), hpt_, text)
                                              : VeskViewWriteM(accid(), hpt_, text, view));
    }
    Result<void> write(const std::string& text, int view = VESK_DEFAULT_VIEW) const {
        return write(text.c_str(), view);
    }

    // An alarm-buffer entry and a remote acknowledgement.
    Result<void> addAlarmEntry(DWORD value, DWORD extra, int view = VESK_DEFAULT_VIEW) const {
        if (!isOpen()) return fail(Errc::closed);
        return sent(view == VESK_DEFAULT_VIEW
                        ? VeskAlmBufAddEntry(accid(), hpt_, value, extra)
                        : VeskViewAlmBufAddEntry(accid(), hpt_, view, value, extra),
                    Errc::refused);
    }
    Result<void> acknowledge(const std::string& text, int view = VESK_DEFAULT_VIEW) const {
        if (!isOpen()) return fail(Errc::closed);
        return sent(view == VESK_DEFAULT_VIEW
                        ? VeskAckRemote(accid(), hpt_, text.c_str(), 0)
                        : VeskViewAckRemote(accid(), hpt_, view, text.c_str(), 0),
                    Errc::refused);
    }

    // Deletes the handle now; afterwards the Point is closed.
    void release() noexcept {
        if (isOpen()) VeskHandleDelete(accid(), hpt_);
        hpt_ = nullptr;
        session_.reset();
    }

private:
    friend class Access;
    Point(std::shared_ptr<detail::Session> session, HPT hpt, std::string name)
        : session_(std::move(session)), hpt_(hpt), name_(std::move(name)) {}

    ACCID accid() const noexcept { return session_->accid; }
    Error fail(Errc code) const { return Error(code, name_); }

    // A read that gave a fixed result: the runtime went down, or the point is
    // of a type outside the four, or else the value is real.
    template <class T>
    Result<T> checked(T value) const {
        if (!VeskOK(accid())) return fail(Errc::not_ok);
        int pointType = VeskType(accid(), hpt_);
        if (pointType < VESK_DISCRETE || pointType > VESK_MESSAGE) return fail(Errc::wrong_type);
        return value;
    }
    // A write refused while the access is OK was refused for the point's
    // type (a text to a point that is not a message point, say). A command
    // that was sent counts only when the runtime processed it.
    Result<void> sent(int result, Errc whenOk = Errc::wrong_type) const {
        if (result && VeskLastCommandProcessed(accid())) return {};
        if (!VeskOK(accid())) return fail(Errc::not_ok);
        return fail(result ? Errc::not_processed : whenOk);
    }
    Result<void> done(bool result) const {
        if (result) return {};
        if (!isOpen()) return fail(Errc::closed);
        return fail(VeskOK(accid()) ? Errc::refused : Errc::not_ok);
    }

    std::shared_ptr<detail::Session> session_;
    HPT hpt_ = nullptr;
    std::string name_;
};

template <>
inline Result<bool> Point::read<bool>() const {
    Result<int> value = readDiscrete();
    if (!value) return value.error();
    return value.value() != 0;
}
template <>
inline Result<int> Point::read<int>() const {
    Result<LONG> value = readInteger();
    if (!value) return value.error();
    return static_cast<int>(value.value());
}
template <>
inline Result<long> Point::read<long>() const {
    Result<LONG> value = readInteger();
    if (!value) return value.error();
    return static_cast<long>(value.value());
}
template <>
inline Result<float> Point::read<float>() const {
    return readReal();
}
template <>
inline Result<double> Point::read<double>() const {
    return readDouble();
}
template <>
inline Result<std::string> Point::read<std::string>() const {
    return readText();
}

// One access (ACCID) to the runtime's database for a client window.
class Access {
public:
    // VeskInit: with a hidden window of the library's, which relays the
    // runtime's not-OK message. withoutWindow: VeskInit_AS.
    static Result<Access> open(HWND client, LONG extraBytes = 0, bool withoutWindow = false) {
        ACCID accid =
            withoutWindow ? VeskInit_AS(client, extraBytes) : VeskInit(client, extraBytes);
        if (accid == nullptr) return Error(Errc::not_available);
        return Access(accid, client, extraBytes, withoutWindow);
    }
    explicit Access(HWND client, LONG extraBytes = 0) : Access(open(client, extraBytes).value()) {}

    Access(Access&& other) noexcept
        : session_(std::move(other.session_)),
          client_(other.client_),
          extraBytes_(other.extraBytes_),
          withoutWindow_(other.withoutWindow_) {}
    Access& operator=(Access&& other) noexcept {
        if (this != &other) {
            shutdown();
            session_ = std::move(other.session_);
            client_ = other.client_;
            extraBytes_ = other.extraBytes_;
            withoutWindow_ = other.withoutWindow_;
        }
        return *this;
    }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    ~Access() { shutdown(); }

    ACCID get() const noexcept { return session_ ? session_->accid : nullptr; }
    bool isOpen() const noexcept { return get() != nullptr; }
    // VeskOK: false once the runtime went down (or the access is shut down).
    bool ok() const noexcept { return isOpen() && VeskOK(get()); }

    // A handle of the point: a tag, "Tag.Field" or a remote reference.
    Result<Point> point(const std::string& name) const { return make(name, false); }
    // The same, activated: the runtime reports its changes to the client.
    Result<Point> activate(const std::string& name) const { return make(name, true); }

    // Shuts the access down (it frees every handle); its Points are closed.
    bool shutdown() noexcept {
        if (!isOpen()) return false;
        ACCID accid = std::exchange(session_->accid, nullptr);
        session_.reset();
        return VeskShutdown(accid) != 0;
    }
    // After the runtime went down and came back: a new access for the same
    // window. The old Points are closed; make them again.
    Result<void> reopen() {
        shutdown();
        Result<Access> fresh = open(client_, extraBytes_, withoutWindow_);
        if (!fresh) return fresh.error();
        *this = std::move(fresh).value();
        return {};
    }

private:
    Access(ACCID accid, HWND client, LONG extraBytes, bool withoutWindow)
        : session_(std::make_shared<detail::Session>()),
          client_(client),
          extraBytes_(extraBytes),
          withoutWindow_(withoutWindow) {
        session_->accid = accid;
    }

    Result<Point> make(const std::string& name, bool activated) const {
        if (!isOpen()) return Error(Errc::closed, name);
        HPT hpt =
            activated ? VeskActivate(get(), name.c_str()) : VeskHandleCreate(get(), name.c_str());
        if (hpt == nullptr) return Error(VeskOK(get()) ? Errc::no_such_point : Errc::not_ok, name);
        return Point(session_, hpt, name);
    }

    std::shared_ptr<detail::Session> session_;
    HWND client_ = nullptr;
    LONG extraBytes_ = 0;
    bool withoutWindow_ = false;
};

}  // namespace vesk

#endif
