// Errors as values: a result that holds either a value or an error, never converts to bool implicitly.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace krv {

// A failure with the domain/code/description triple that start steps report ("MIDIHost", "UDPServer").
struct Error {
    std::string domain;
    int code = 0;
    std::string description;
};

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return state_.index() == 0; }
    const T& value() const& { return std::get<0>(state_); }
    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const E& error() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

// The value-less form: success, or one error.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return !error_.has_value(); }
    const E& error() const { return *error_; }

private:
    std::optional<E> error_;
};

using Status = Result<void, Error>;

}  // namespace krv
