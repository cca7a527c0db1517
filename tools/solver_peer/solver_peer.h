// Systems of constraints shaped like the layout pass's, and the peer that answers them:
// kiwi_peer.py over kiwisolver, run as a child process. Shared by the solver's differential
// test and its benchmark, which hand the peer the very systems they solve.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/solver/solver.h"

extern char** environ;

namespace solver_peer {

// Σ coefficient × x[variable] + constant (relation) 0 at a priority; relation is '=', '<' (at
// most) or '>' (at least).
struct Row {
    std::vector<std::pair<int, double>> terms;
    double constant = 0;
    char relation = '=';
    double priority = 1000;
};

struct System {
    int variables = 0;
    std::vector<Row> rows;
};

// splitmix64: the same numbers from the same seed on every platform and library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[below(static_cast<int>(v.size()))]; }

private:
    std::uint64_t state_;
};

struct Shape {
    int views = 4;
    // Fallbacks at priority 1 keep each view's frame, as the layout pass adds them last.
    bool fallbacks = true;
    // Percent of the constraints moved to a random place in the order of adding.
    int shuffled = 0;
    // Percent of the placement constraints that are required; the rest get a random priority.
    int required = 75;
};

// Views side by side and in rows inside a container of fixed size: each view's left, top,
// width and height are variables 4i … 4i+3. Views are pinned to the container or placed after
// a neighbour with a gap, kept inside the container, given minimum and maximum sizes, equal
// (or proportional) widths and heights, centres aligned, and preferred sizes at 750, 500 and
// 250 — enough of them required that some systems contradict themselves.
inline System layout_system(Random& rng, const Shape& shape) {
    System s;
    s.variables = 4 * shape.views;
    const double width = 200 + 20 * rng.below(40), height = 150 + 10 * rng.below(40);
    static const std::vector<double> soft = {999, 750, 750, 500, 250, 250, 1};
    auto priority = [&] { return rng.chance(shape.required) ? 1000.0 : rng.pick(soft); };
    auto add = [&](std::vector<std::pair<int, double>> terms, double constant, char relation, double p) {
        s.rows.push_back(Row{std::move(terms), constant, relation, p});
    };
    auto L = [](int i) { return 4 * i; };
    auto T = [](int i) { return 4 * i + 1; };
    auto W = [](int i) { return 4 * i + 2; };
    auto H = [](int i) { return 4 * i + 3; };
    const char relations[] = {'=', '>', '>'};
    for (int i = 0; i < shape.views; ++i) {
        int gap = 4 * rng.below(6);
        // Horizontal place: the container's edge or after an earlier view.
        if (i == 0 || rng.chance(25)) {
            add({{L(i), 1}}, -(8 + gap), relations[rng.below(3)], priority());
        } else {
            int j = rng.below(i);
            add({{L(i), 1}, {L(j), -1}, {W(j), -1}}, -gap, relations[rng.below(3)], priority());
        }
        // Vertical place: a row below an earlier view, or aligned with one.
        if (i == 0 || rng.chance(20)) {
            add({{T(i), 1}}, -(8 + gap), '=', priority());
        } else if (int j = rng.below(i); rng.chance(50)) {
            add({{T(i), 1}, {T(j), -1}, {H(j), -1}}, -gap, relations[rng.below(3)], priority());
        } else {
            add({{T(i), 1}, {T(j), -1}}, 0, '=', priority());
        }
        // Inside the container, or stretched to its edge.
        if (rng.chance(60)) add({{L(i), 1}, {W(i), 1}}, -(width - 8), rng.chance(80) ? '<' : '=', priority());
        if (rng.chance(40)) add({{T(i), 1}, {H(i), 1}}, -(height - 8), '<', priority());
        // Sizes: minimums, a maximum, the intrinsic size's hugging and compression resistance.
        double intrinsic = 20 + 5 * rng.below(30);
        if (rng.chance(70)) add({{W(i), 1}}, -(10 * rng.below(12)), '>', rng.chance(50) ? 1000.0 : 750.0);
        if (rng.chance(20)) add({{W(i), 1}}, -(60 + 20 * rng.below(10)), '<', rng.pick(soft));
        if (rng.chance(60)) {
            add({{W(i), 1}}, -intrinsic, '<', 250);
            add({{W(i), 1}}, -intrinsic, '>', 750);
        }
        add({{H(i), 1}}, -(16 + 2 * rng.below(8)), rng.chance(70) ? '=' : '>', rng.chance(50) ? 1000.0 : 750.0);
        if (rng.chance(30)) add({{W(i), 1}}, -intrinsic, '=', rng.pick(soft));
        // Against another view: equal or proportional widths, equal heights, centres aligned.
        if (i > 0 && rng.chance(35)) {
            static const std::vector<double> factors = {1, 1, 1, 0.5, 2, 1.5};
            add({{W(i), 1}, {W(rng.below(i)), -rng.pick(factors)}}, 0, '=', priority());
        }
        if (i > 0 && rng.chance(20)) add({{H(i), 1}, {H(rng.below(i)), -1}}, 0, '=', priority());
        if (i > 0 && rng.chance(15)) {
            int j = rng.below(i);
            add({{L(i), 1}, {W(i), 0.5}, {L(j), -1}, {W(j), -0.5}}, 0, '=', priority());
        }
    }
    for (std::size_t k = 0; k < s.rows.size(); ++k)
        if (rng.chance(shape.shuffled)) std::swap(s.rows[k], s.rows[static_cast<std::size_t>(rng.below(static_cast<int>(s.rows.size())))]);
    if (shape.fallbacks) {
        for (int i = 0; i < shape.views; ++i) {
            add({{W(i), 1}}, -(40 + 10 * rng.below(10)), '=', 1);
            add({{H(i), 1}}, -20, '=', 1);
        }
        for (int i = 0; i < shape.views; ++i) {
            add({{L(i), 1}}, -(10 * rng.below(40)), '=', 1);
            add({{T(i), 1}}, -(10 * rng.below(30)), '=', 1);
        }
    }
    return s;
}

inline platform::solver::Constraint constraint_of(const Row& row, const std::vector<platform::solver::Variable>& x) {
    using platform::solver::Expression;
    Expression e(row.constant);
    for (const auto& [v, c] : row.terms) e = e + c * Expression(x[static_cast<std::size_t>(v)]);
    auto c = row.relation == '=' ? e == 0 : row.relation == '<' ? e <= 0 : e >= 0;
    return c.with_priority(row.priority);
}

inline std::vector<platform::solver::Variable> variables_of(const System& s) {
    std::vector<platform::solver::Variable> x;
    for (int i = 0; i < s.variables; ++i) x.emplace_back("x" + std::to_string(i));
    return x;
}

inline void write_systems(std::ostream& out, const std::vector<System>& systems) {
    out << std::setprecision(17);
    for (std::size_t i = 0; i < systems.size(); ++i) {
        out << "system " << i << ' ' << systems[i].variables << '\n';
        for (const Row& r : systems[i].rows) {
            out << "c " << r.relation << ' ' << r.priority << ' ' << r.constant << ' ' << r.terms.size();
            for (const auto& [v, c] : r.terms) out << ' ' << v << ' ' << c;
            out << '\n';
        }
        out << "end\n";
    }
}

// The Python that has kiwisolver: Debian's, where python3-kiwisolver puts it, before
// whichever python3 comes first on PATH.
inline std::vector<std::string> interpreters() { return {"/usr/bin/python3", "python3"}; }

// Runs `python args...` with its standard output into the file `output` and its standard
// error into `errors`; returns the exit status, or -1 when it could not be started.
inline int run_python(const std::string& python, const std::vector<std::string>& args, const std::string& output,
                      const std::string& errors) {
    std::vector<std::string> words{python};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    int rc = posix_spawnp(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A folder of its own for the files handed to the peer, removed with them at the end.
class Scratch {
public:
    explicit Scratch(const std::string& parent) : path_(parent + "/solver_peer.XXXXXX") {
        if (!mkdtemp(path_.data())) path_.clear();
    }
    ~Scratch() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // Empty when the folder could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A Python with kiwisolver, or nothing and in `why` what the last one tried said.
inline std::optional<std::string> find_peer(const std::string& scratch, std::string* why) {
    for (const std::string& python : interpreters()) {
        int rc = run_python(python, {"-c", "import kiwisolver"}, scratch + "/probe.out", scratch + "/probe.err");
        if (rc == 0) return python;
        *why = rc < 0 ? python + " cannot be started" : python + ": " + read_file(scratch + "/probe.err");
    }
    return std::nullopt;
}

inline std::string script() { return SOLVER_PEER_SCRIPT; }

}  // namespace solver_peer
