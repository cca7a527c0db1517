#!/usr/bin/env python3
"""Answers linear constraint systems with kiwisolver, the peer our solver is compared with.

    kiwi_peer.py reference SYSTEMS ANSWERS   the answers our solver's rules call for
    kiwi_peer.py time SYSTEMS REPETITIONS     seconds per solve, kiwisolver as it stands

SYSTEMS holds, per system, "system ID VARIABLES", then one line per constraint in the order
of adding, "c REL PRIORITY CONSTANT N VAR COEF ...", meaning sum(COEF * xVAR) + CONSTANT REL 0
with REL one of = < >, and "end". Priority 1000 is required.

reference writes one line per system: "ID conflicts K I... levels M P E...": the indices of
the required constraints that contradict the required ones kept before them, and for each
priority below 1000, highest first, the least summed error it can have without any more
error at a higher priority. kiwisolver answers one level exactly (one strength, its summed
error minimised), so the levels are asked one at a time, each one's least sum then being
fixed as a required bound on its errors. A refused constraint stays in kiwisolver's tableau
(its issue #52), so the solver is rebuilt after each refusal.

time writes "VARIABLES SECONDS" per system: the median over REPETITIONS of the processor time
of one solve from scratch (a new solver, every constraint added, the values updated), each
priority below 1000 as a strength of that weight.
"""

import statistics
import sys
import time

import kiwisolver as kiwi

REQUIRED = 1000.0


def read_systems(path):
    systems = []
    with open(path) as f:
        current = None
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "system":
                current = (words[1], int(words[2]), [])
            elif words[0] == "c":
                rel, priority, constant, n = words[1], float(words[2]), float(words[3]), int(words[4])
                terms = [(int(words[5 + 2 * i]), float(words[6 + 2 * i])) for i in range(n)]
                current[2].append((rel, priority, constant, terms))
            elif words[0] == "end":
                systems.append(current)
    return systems


def expression(xs, constant, terms):
    return kiwi.Expression([kiwi.Term(xs[v], c) for v, c in terms], constant)


def relate(expr, rel, rhs=0.0):
    if rel == "=":
        return expr == rhs
    if rel == "<":
        return expr <= rhs
    return expr >= rhs


def error_of(value, rel):
    if rel == "=":
        return abs(value)
    if rel == "<":
        return max(0.0, value)
    return max(0.0, -value)


def reference(system):
    _, n, constraints = system
    xs = [kiwi.Variable("x%d" % i) for i in range(n)]
    kept, conflicts = [], []
    solver = kiwi.Solver()
    for i, (rel, priority, constant, terms) in enumerate(constraints):
        if priority < REQUIRED:
            continue
        c = relate(expression(xs, constant, terms), rel)
        try:
            solver.addConstraint(c)
            kept.append(c)
        except kiwi.UnsatisfiableConstraint:
            conflicts.append(i)
            solver = kiwi.Solver()
            for k in kept:
                solver.addConstraint(k)

    levels = []
    for level in sorted({p for _, p, _, _ in constraints if p < REQUIRED}, reverse=True):
        errors, goals = [], []
        for rel, priority, constant, terms in constraints:
            if priority != level:
                continue
            expr = expression(xs, constant, terms)
            if rel == "=":
                plus, minus = kiwi.Variable(), kiwi.Variable()
                for k in (plus >= 0, minus >= 0, expr == plus - minus):
                    solver.addConstraint(k)
                errors += [plus, minus]
            else:
                e = kiwi.Variable()
                for k in (e >= 0, relate(expr, rel, e if rel == "<" else -e)):
                    solver.addConstraint(k)
                errors.append(e)
        for e in errors:
            goal = (e == 0) | "strong"
            solver.addConstraint(goal)
            goals.append(goal)
        solver.updateVariables()
        least = sum(
            error_of(sum(c * xs[v].value() for v, c in terms) + constant, rel)
            for rel, priority, constant, terms in constraints
            if priority == level
        )
        levels.append((level, least))
        for goal in goals:
            solver.removeConstraint(goal)
        # The bound leaves rounding room, so that the next level is never asked the impossible.
        bound = sum(e.value() for e in errors)
        solver.addConstraint(kiwi.Expression([kiwi.Term(e, 1.0) for e in errors], 0.0) <= bound + 1e-9 * max(1.0, bound))
    return conflicts, levels


def strength_of(priority):
    return "required" if priority >= REQUIRED else kiwi.strength.create(0, 0, 1, priority)


def time_solve(system, repetitions):
    _, n, constraints = system
    xs = [kiwi.Variable("x%d" % i) for i in range(n)]
    built = [
        relate(expression(xs, constant, terms), rel) | strength_of(priority)
        for rel, priority, constant, terms in constraints
    ]
    times = []
    for _ in range(repetitions):
        start = time.process_time()
        solver = kiwi.Solver()
        for c in built:
            try:
                solver.addConstraint(c)
            except kiwi.UnsatisfiableConstraint:
                pass
        solver.updateVariables()
        times.append(time.process_time() - start)
    return statistics.median(times)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("reference", "time"):
        sys.stderr.write(__doc__)
        return 2
    systems = read_systems(argv[2])
    if argv[1] == "reference":
        with open(argv[3], "w") as out:
            for system in systems:
                conflicts, levels = reference(system)
                words = [system[0], "conflicts", str(len(conflicts))] + [str(i) for i in conflicts]
                words += ["levels", str(len(levels))]
                for p, e in levels:
                    words += [repr(p), repr(e)]
                out.write(" ".join(words) + "\n")
    else:
        repetitions = int(argv[3])
        for system in systems:
            print(system[1], repr(time_solve(system, repetitions)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
