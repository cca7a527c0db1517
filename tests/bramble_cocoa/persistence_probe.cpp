// Uses Persistence from a process of its own and prints the answer as JSON:
//   persistence_probe PROGRAM set KEY JSON | get KEY | remove KEY | all
// It runs under the name PROGRAM, so that it finds the user defaults of the program that
// started it.
#include <cstdio>
#include <string>

#include "bramble_cocoa/persistence.h"
#include "platform/foundation/json.h"
#include "platform/foundation/system_log.h"

int main(int argc, char** argv) {
    using platform::Value;
    if (argc < 3) return 2;
    platform::set_program_name(argv[1]);
    ++argv, --argc;
    std::string command = argv[1];
    Value answer;
    if (command == "set" && argc == 4) {
        auto value = platform::json::parse(argv[3]);
        if (!value.ok()) return 2;
        answer = Bramble::Persistence::set(Value(argv[2]), value.value());
    } else if (command == "get" && argc == 3) {
        answer = Bramble::Persistence::get(Value(argv[2]));
    } else if (command == "remove" && argc == 3) {
        answer = Bramble::Persistence::remove(Value(argv[2]));
    } else if (command == "all") {
        answer = Bramble::Persistence::all();
    } else {
        return 2;
    }
    std::printf("%s\n", platform::json::dump(answer).value().c_str());
    return 0;
}
