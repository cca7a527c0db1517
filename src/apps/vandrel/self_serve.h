// Warranty lookup without GSX, through the bundled lookup script. Nothing in the agent's
// runs calls it; it needs a task runner from its caller.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace vandrel {

class SelfServe {
public:
    // Runs a program with exactly these arguments and answers what it wrote on standard output.
    using TaskRunner = std::function<std::string(const std::string& program, const std::vector<std::string>& args)>;

    static std::optional<platform::Value> check(const std::string& serial, const TaskRunner& task);
    static std::optional<platform::Value> parse(const std::string& output, const std::string& serial);
    static platform::Value& add_if_not_null(platform::Value& result, const std::optional<std::string>& value,
                                            const std::string& key);
    static platform::Value& translate_status(platform::Value& result);
};

}  // namespace vandrel
