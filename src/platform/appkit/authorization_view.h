// The padlock: SFAuthorizationView, a view that is locked until an administrator unlocks it.
//
// States: the startup state until the first updateStatus:, which finds no authorization and
// locks it; a click on the locked padlock (performClick:, or authorize:) asks the authorizer
// and is in progress until the answer; a yes unlocks it and tells the delegate
// authorizationViewDidAuthorize:, a no leaves it locked. A click on the open padlock (or
// deauthorize:) locks it again, always, and tells the delegate
// authorizationViewDidDeauthorize:. An answer that comes after the padlock was locked again
// is ignored. Peers are told "authorizationState".
//
// Before it asks, the padlock asks its delegate authorizationViewShouldAuthorize: when the
// delegate answers it; a no leaves it locked without a question (the delegate says why).
//
// The authorizer decides. The standard one grants a process running as root without a
// question and asks polkit for everyone else, with an argument vector:
//   pkcheck --action-id org.freedesktop.policykit.exec --process <pid>,<start time> --allow-user-interaction
// which lets the desktop's authentication agent ask for an administrator's password. The
// answer comes on the main queue; the padlock stays in progress meanwhile and the window
// keeps working. Any answer but yes (no agent, as on a bare X server, no polkit, a refusal, a
// dismissed dialog, pkcheck missing or failing) leaves the padlock locked with a reason
// (refusalReason): the delegate is told authorizationViewDidNotAuthorize:, and without a
// delegate that answers it the reason goes to the log. Tests install a FakeAuthorizer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/view.h"
#include "platform/foundation/process.h"

namespace platform::appkit {

// One right the padlock asks for: its name ("system.privilege.admin"), a value and flags.
struct AuthorizationItem {
    std::string name;
    std::vector<std::uint8_t> value;
    std::uint32_t flags = 0;
    bool operator==(const AuthorizationItem&) const = default;
};

enum SFAuthorizationViewState : NSInteger {
    SFAuthorizationStartupState = 0,
    SFAuthorizationViewLockedState = 1,
    SFAuthorizationViewInProgressState = 2,
    SFAuthorizationViewUnlockedState = 3,
};

class Authorizer {
public:
    // `why_not` says, for a person, why the answer is no; empty for a yes.
    using Answer = std::function<void(bool granted, const std::string& why_not)>;
    virtual ~Authorizer() = default;
    // Asks whether this process may have the rights. `answer` is called once, on the main
    // thread: before authorize returns, or from a later turn of the main run loop.
    virtual void authorize(const std::vector<AuthorizationItem>& rights, Answer answer) = 0;
};

// Root without a question, everyone else through polkit (see the header comment).
class PolkitAuthorizer final : public Authorizer {
public:
    using Runner = std::function<platform::ProcessResult(const std::vector<std::string>& argv)>;
    // This process, as it runs, through the process runner.
    PolkitAuthorizer();
    // For tests: the runner, the effective user id and the process to ask about.
    PolkitAuthorizer(Runner runner, uid_t effective_uid, pid_t pid);

    void authorize(const std::vector<AuthorizationItem>& rights, Answer answer) override;

    // The pkcheck command for a process.
    static std::vector<std::string> command(pid_t pid, unsigned long long start_time);
    // The start time (clock ticks after boot) of a process, from the text of /proc/<pid>/stat;
    // nullopt for a text that is not such a line.
    static std::optional<unsigned long long> start_time_from_stat(std::string_view stat);
    // Why pkcheck's answer was no, for the log; empty for a yes.
    static std::string refusal_reason(const platform::ProcessResult& result);

private:
    Runner runner_;
    uid_t effective_uid_;
    pid_t pid_;
};

// Answers as told, and remembers what it was asked.
class FakeAuthorizer final : public Authorizer {
public:
    // The answer given at once; with `defer` the answers wait for answer_pending.
    bool grant = true;
    bool defer = false;
    std::string refusal = "polkit did not authorize this user";

    void authorize(const std::vector<AuthorizationItem>& rights, Answer answer) override;
    // Gives the waiting requests their answer, oldest first.
    void answer_pending(bool granted, const std::string& why_not = "polkit did not authorize this user");
    std::vector<std::vector<AuthorizationItem>> requests() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<AuthorizationItem>> requests_;
    std::vector<Answer> pending_;
};

class SFAuthorizationView : public NSView {
    TESSALY_RUNTIME_CLASS
public:
    SFAuthorizationView() = default;
    explicit SFAuthorizationView(CGRect frame) : NSView(frame) {}

    const std::vector<AuthorizationItem>& authorizationRights() const { return rights_; }
    void setAuthorizationRights(std::vector<AuthorizationItem> rights) { rights_ = std::move(rights); }
    runtime::Ref delegate() const { return delegate_.lock(); }
    void setDelegate(const runtime::Ref& delegate) { delegate_ = delegate; }

    SFAuthorizationViewState authorizationState() const { return state_; }
    // Why the last request was not granted; empty after a yes or before any request.
    const std::string& refusalReason() const { return refusal_; }
    // Leaves the startup state for the locked one; true when unlocked.
    bool updateStatus(const Value& sender = Value());
    // Asks the authorizer, unless unlocked or already asking; true when unlocked on return.
    bool authorize(const Value& sender = Value());
    // Locks; always succeeds.
    bool deauthorize(const Value& sender = Value());
    // The padlock clicked: locked asks, unlocked locks, in progress does nothing.
    void performClick(const Value& sender = Value());
    // The padlock is a control of the key-view loop: it takes the keyboard, and Space clicks it.
    bool acceptsFirstResponder() const override { return true; }
    bool key_down(const std::string& key, NSUInteger modifiers) override;

    // Replaces the authorizer of every padlock; nullptr goes back to the standard one.
    // Answers the one it replaces.
    static std::shared_ptr<Authorizer> set_authorizer(std::shared_ptr<Authorizer> authorizer);

private:
    std::vector<AuthorizationItem> rights_;
    runtime::WeakRef delegate_;
    SFAuthorizationViewState state_ = SFAuthorizationStartupState;
    std::uint64_t request_ = 0;  // tells a late answer from the current one
    std::string refusal_;

    void set_state(SFAuthorizationViewState state);
    void answered(std::uint64_t request, bool granted, const std::string& why_not);
    void tell_delegate(std::string_view selector);
};

}  // namespace platform::appkit
