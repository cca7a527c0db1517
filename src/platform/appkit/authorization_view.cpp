/*
 * Runs a padlock view that asks a shared authorizer whether the user may have its rights. The view
 * numbers each request and goes into progress; the answer comes back through a callback, which
 * counts only while its number is current and the view still waits. It then unlocks or locks the
 * view and tells the delegate. The default authorizer runs pkcheck on a thread of its own and
 * brings the answer back on the main queue; another one answers as it is told and records what it
 * was asked. The current authorizer sits in one process-wide slot behind a mutex.
 */
#include "platform/appkit/authorization_view.h"

#include <unistd.h>

#include <charconv>
#include <thread>
#include <utility>

#include "platform/services/log.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/admin_group.h"
#include "platform/foundation/files.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using namespace platform::services;

using runtime::ClassBuilder;

namespace {

// Long enough for a person to type a password into the agent's dialog; a polkit that never
// answers must not leave the padlock in progress for good.
constexpr double kPolkitTimeout = 300;

// Never freed, like the slot below, so both stay usable while other static objects are destroyed
// at exit.
std::mutex& authorizer_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Hold authorizer_mutex() while using the reference. The first call creates the polkit authorizer.
std::shared_ptr<Authorizer>& authorizer_slot() {
    static auto* slot = new std::shared_ptr<Authorizer>(std::make_shared<PolkitAuthorizer>());
    return *slot;
}

// Returns its own pointer and lets go of the lock before the authorizer is used. The authorizer
// thus survives being replaced during a request, and an immediate answer may lead back to the slot
// without a deadlock.
std::shared_ptr<Authorizer> current_authorizer() {
    std::lock_guard lock(authorizer_mutex());
    return authorizer_slot();
}

// The first line of a program's complaint, for a log line.
std::string first_line(const std::string& text) {
    auto end = text.find('\n');
    // Without a line break `end` is npos, and substr then takes the whole text.
    return text.substr(0, end);
}

Value rights_value(const std::vector<AuthorizationItem>& rights) {
    Value list = Value::array();
    for (const auto& right : rights)
        list.push(Value::dictionary({{"name", right.name},
                                     {"value", Value(platform::Data(right.value))},
                                     {"flags", Value(static_cast<long long>(right.flags))}}));
    return list;
}

// The reverse of rights_value(). Nil means no rights. A value that is not data and flags that are
// nil leave the defaults of the item. An entry of the wrong kind throws before the view's rights
// are replaced, since the setter gets only a finished list.
std::vector<AuthorizationItem> rights_from(const Value& list) {
    std::vector<AuthorizationItem> rights;
    if (list.is_nil()) return rights;
    if (!list.is_array()) throw runtime::ArgumentError("authorization rights must be a list of dictionaries");
    for (const Value& entry : list.items()) {
        if (!entry.is_dictionary()) throw runtime::ArgumentError("an authorization right must be a dictionary");
        AuthorizationItem right;
        right.name = runtime::from_value<std::string>(entry.get("name"));
        if (Value value = entry.get("value"); value.is_data()) right.value = value.as_data().bytes;
        if (Value flags = entry.get("flags"); !flags.is_nil()) right.flags = runtime::from_value<std::uint32_t>(flags);
        rights.push_back(std::move(right));
    }
    return rights;
}

}  // namespace

// ---------------------------------------------------------------- PolkitAuthorizer

PolkitAuthorizer::PolkitAuthorizer()
    : PolkitAuthorizer(
          [](const std::vector<std::string>& argv) {
              platform::ProcessOptions options;
              // refusal_reason() builds its explanation from the error output.
              options.capture_error = true;
              options.timeout = kPolkitTimeout;
              return platform::run_process(argv, options);
          },
          // Root gives up its rights before the support folder is touched; it is still root
          // that started the program, and is let in as such.
          platform::admin_group::started_as_root() ? 0 : ::geteuid(), ::getpid()) {}

PolkitAuthorizer::PolkitAuthorizer(Runner runner, uid_t effective_uid, pid_t pid)
    : runner_(std::move(runner)), effective_uid_(effective_uid), pid_(pid) {}

// The start time goes with the process id because ids are reused: together they name this very
// process. Without the last argument pkcheck would not let an agent put up its dialog.
std::vector<std::string> PolkitAuthorizer::command(pid_t pid, unsigned long long start_time) {
    return {"pkcheck", "--action-id", "org.freedesktop.policykit.exec", "--process",
            std::to_string(pid) + "," + std::to_string(start_time), "--allow-user-interaction"};
}

std::optional<unsigned long long> PolkitAuthorizer::start_time_from_stat(std::string_view stat) {
    // The program name in parentheses may hold spaces and parentheses itself: the fields
    // that follow start after the last ")". The start time is the 20th of them.
    auto close = stat.rfind(')');
    // For "7 (a) b) S 1" the last parenthesis is the one after b, so the rest begins with the
    // state letter S.
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    for (int field = 0;; ++field) {
        auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(begin);
        auto end = std::min(rest.find(' '), rest.size());
        // Counting starts at 0 with the state letter, the third field of the whole line, so 19 is
        // the line's 22nd field.
        if (field == 19) {
            unsigned long long value = 0;
            std::string_view token = rest.substr(0, end);
            if (token.back() == '\n') token.remove_suffix(1);
            auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
            // The number must fill the token: "12x" is refused instead of being read as 12.
            if (ec != std::errc() || ptr != token.data() + token.size() || token.empty()) return std::nullopt;
            return value;
        }
        rest.remove_prefix(end);
    }
}

// An empty text means granted, and authorize() relies on that, so each failure has to yield some
// words. The order matters: a program that never started or ran out of time is explained before
// its output, signal or exit status is looked at.
std::string PolkitAuthorizer::refusal_reason(const platform::ProcessResult& result) {
    if (result.succeeded()) return {};
    std::string detail = first_line(result.error_output);
    auto with_detail = [&](std::string reason) { return detail.empty() ? reason : reason + " (pkcheck: " + detail + ")"; };
    if (!result.started) return "pkcheck cannot be run: " + result.start_error;
    if (result.timed_out) return "polkit gave no answer within " + std::to_string(static_cast<int>(kPolkitTimeout)) + " seconds";
    // pkcheck's words when the polkit service cannot be reached, whatever its status.
    if (detail.find("Error getting authority") != std::string::npos)
        return with_detail("polkit is not running, so nobody can be asked for an administrator's password");
    if (result.signal != 0) return "pkcheck ended by signal " + std::to_string(result.signal);
    switch (result.exit_status) {
        case 1: return with_detail("polkit did not authorize this user");
        case 2: return with_detail("no authentication agent is available to ask for an administrator's password");
        case 3: return with_detail("the authentication dialog was dismissed");
        default: return with_detail("pkcheck failed with exit status " + std::to_string(result.exit_status));
    }
}

// The rights play no part here, since command() names one fixed polkit action. Root and an
// unreadable start time are answered before this returns; otherwise the answer comes later on the
// main queue.
void PolkitAuthorizer::authorize(const std::vector<AuthorizationItem>&, Answer answer) {
    if (effective_uid_ == 0) {
        answer(true, {});
        return;
    }
    auto stat = files::read("/proc/" + std::to_string(pid_) + "/stat");
    std::optional<unsigned long long> start_time = stat.ok() ? start_time_from_stat(stat.value()) : std::nullopt;
    if (!start_time) {
        answer(false, "the start time of process " + std::to_string(pid_) + " cannot be read for polkit");
        return;
    }
    std::vector<std::string> argv = command(pid_, *start_time);
    // pkcheck waits while the agent's dialog is up; the window goes on meanwhile.
    std::thread([runner = runner_, argv = std::move(argv), answer = std::move(answer)]() mutable {
        // The thread works on its own copies and does not touch the authorizer, which may be gone
        // before pkcheck ends.
        platform::ProcessResult result = runner(argv);
        std::string reason = refusal_reason(result);
        // The callback changes the view and calls its delegate, so it is run on the main queue and
        // not on this thread.
        dispatch::main_queue()->async([reason = std::move(reason), answer = std::move(answer)] {
            answer(reason.empty(), reason);
        });
    }).detach();
}

// ---------------------------------------------------------------- FakeAuthorizer

void FakeAuthorizer::authorize(const std::vector<AuthorizationItem>& rights, Answer answer) {
    // The decision is taken under the lock but the answer is given after it, because the callback
    // may call back into this object.
    bool now;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(rights);
        now = !defer;
        if (!now) pending_.push_back(std::move(answer));
    }
    if (now) answer(grant, grant ? std::string() : refusal);
}

void FakeAuthorizer::answer_pending(bool granted, const std::string& why_not) {
    std::vector<Answer> waiting;
    {
        std::lock_guard lock(mutex_);
        // Emptying the list first means that each answer is given once, and a request deferred by
        // one of the callbacks waits for the next call.
        waiting.swap(pending_);
    }
    for (auto& answer : waiting) answer(granted, granted ? std::string() : why_not);
}

std::vector<std::vector<AuthorizationItem>> FakeAuthorizer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// ---------------------------------------------------------------- SFAuthorizationView

const runtime::Class& SFAuthorizationView::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<SFAuthorizationView>("SFAuthorizationView", NSView::runtime_class())
            .property("authorizationRights",
                      [](SFAuthorizationView& view) { return rights_value(view.authorizationRights()); },
                      [](SFAuthorizationView& view, const Value& rights) { view.setAuthorizationRights(rights_from(rights)); })
            .property("delegate", &SFAuthorizationView::delegate, &SFAuthorizationView::setDelegate)
            .method("authorizationState", &SFAuthorizationView::authorizationState)
            .method("updateStatus:", &SFAuthorizationView::updateStatus)
            .method("authorize:", &SFAuthorizationView::authorize)
            .method("deauthorize:", &SFAuthorizationView::deauthorize)
            .method("performClick:", &SFAuthorizationView::performClick)
            .build();
    return cls;
}

// Null puts a fresh polkit authorizer in place. After the swap the parameter holds the previous
// one, which is returned so that a caller can restore it. Requests already made stay with the
// authorizer that took them.
std::shared_ptr<Authorizer> SFAuthorizationView::set_authorizer(std::shared_ptr<Authorizer> authorizer) {
    if (!authorizer) authorizer = std::make_shared<PolkitAuthorizer>();
    std::lock_guard lock(authorizer_mutex());
    std::swap(authorizer, authorizer_slot());
    return authorizer;
}

void SFAuthorizationView::set_state(SFAuthorizationViewState state) {
    // Observers hear only of real changes, and the new state is stored before they are told.
    if (state == state_) return;
    state_ = state;
    changed("authorizationState");
}

void SFAuthorizationView::tell_delegate(std::string_view selector) {
    auto delegate = this->delegate();
    if (delegate && delegate->responds_to(selector)) delegate->send(selector, {Value(self())});
}

// Only moves a new view out of its startup state; it does not ask the authorizer.
bool SFAuthorizationView::updateStatus(const Value&) {
    if (state_ == SFAuthorizationStartupState) set_state(SFAuthorizationViewLockedState);
    return state_ == SFAuthorizationViewUnlockedState;
}

// True means unlocked on return. A request still waiting for its answer gives false, and so does
// calling again meanwhile, which starts no second request.
bool SFAuthorizationView::authorize(const Value&) {
    if (state_ == SFAuthorizationViewUnlockedState) return true;
    if (state_ == SFAuthorizationViewInProgressState) return false;
    // A delegate that implements this question can veto the request; the view is then locked
    // without the authorizer being asked.
    if (auto delegate = this->delegate(); delegate && delegate->responds_to("authorizationViewShouldAuthorize:") &&
                                          !delegate->send("authorizationViewShouldAuthorize:", {Value(self())}).truthy()) {
        set_state(SFAuthorizationViewLockedState);
        return false;
    }
    // The number is taken before observers hear of the new state. If one of them deauthorizes at
    // that point, the number is already outdated and the answer will be dropped.
    const std::uint64_t request = ++request_;
    set_state(SFAuthorizationViewInProgressState);
    // A waiting request does not keep the view alive; an answer for a view that is gone is
    // dropped.
    std::weak_ptr<SFAuthorizationView> weak = std::static_pointer_cast<SFAuthorizationView>(self());
    current_authorizer()->authorize(rights_, [weak, request](bool granted, const std::string& why_not) {
        if (auto view = weak.lock()) view->answered(request, granted, why_not);
    });
    // Reads the state again because the authorizer may have answered during the call.
    return state_ == SFAuthorizationViewUnlockedState;
}

void SFAuthorizationView::answered(std::uint64_t request, bool granted, const std::string& why_not) {
    // If request 1 is pending and deauthorize() raises the number to 2, the answer to 1 ends here.
    // The state test also stops a second answer to the same request.
    if (request != request_ || state_ != SFAuthorizationViewInProgressState) return;
    // After a refusal the reason is never empty; a grant clears it.
    refusal_ = granted ? std::string() : why_not.empty() ? std::string("the request was refused") : why_not;
    set_state(granted ? SFAuthorizationViewUnlockedState : SFAuthorizationViewLockedState);
    if (granted) {
        tell_delegate("authorizationViewDidAuthorize:");
        return;
    }
    // The state is already final when the delegate hears of it. The log line is written only when
    // no delegate takes the refusal.
    auto delegate = this->delegate();
    if (delegate && delegate->responds_to("authorizationViewDidNotAuthorize:"))
        delegate->send("authorizationViewDidNotAuthorize:", {Value(self())});
    else
        NSLog("WARNING: the padlock stays locked: " + refusal_);
}

// Also abandons a request in progress, though the authorizer is not told to stop. The delegate
// hears of it only if the view had been unlocked.
bool SFAuthorizationView::deauthorize(const Value&) {
    const bool was_unlocked = state_ == SFAuthorizationViewUnlockedState;
    ++request_;  // an answer still on its way no longer counts
    set_state(SFAuthorizationViewLockedState);
    if (was_unlocked) tell_delegate("authorizationViewDidDeauthorize:");
    return true;
}

void SFAuthorizationView::performClick(const Value& sender) {
    switch (state_) {
        case SFAuthorizationViewUnlockedState: deauthorize(sender); break;
        // A click while an answer is awaited does nothing, so it neither cancels the request nor
        // starts another.
        case SFAuthorizationViewInProgressState: break;
        // Covers both the locked and the startup state.
        default: authorize(sender); break;
    }
}

// Space without modifiers acts as a click, sent by selector. The key counts as handled even when
// the click has no effect.
bool SFAuthorizationView::key_down(const std::string& key, NSUInteger modifiers) {
    if (!is_plain_key(key, modifiers, " ")) return false;
    send("performClick:", {Value(self())});
    return true;
}

}  // namespace platform::appkit
