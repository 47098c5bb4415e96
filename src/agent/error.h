// The failure of an agent operation.
#pragma once
#include <expected>
#include <string>

namespace mirbex {

// Pairs a kind that code can branch on with a text for people. The factories fix the kind and take
// the text by value, so callers can move it in.
struct AgentError {
    enum class Kind { Model, WorldSource, Unsupported, Config };
    Kind kind;
    std::string text;

    static AgentError model(std::string t) { return {Kind::Model, std::move(t)}; }
    static AgentError world_source(std::string t) { return {Kind::WorldSource, std::move(t)}; }
    static AgentError unsupported(std::string t) { return {Kind::Unsupported, std::move(t)}; }
    static AgentError config(std::string t) { return {Kind::Config, std::move(t)}; }
};

// A failure changing to another T must be wrapped in std::unexpected again, as the builders do.
template <class T>
using AgentResult = std::expected<T, AgentError>;

}  // namespace mirbex
