/*
 * Routes the break and terminating signals, plus any a host adds, to one handler, saving each
 * previous action for the destructor. The handler only sets flags, tells the machine, or calls the
 * host's extra handler, and it puts errno back. The host reads the flags at its refresh. The
 * file-scope globals hold the live scope's state.
 */
#include "host/common/signals.h"

#include <atomic>
#include <cerrno>

namespace host {

namespace {

// Handlers only set these, and tell the machine; the host looks at them at its refresh.
volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_terminated = 0;
std::atomic<machine::Machine*> g_machine{nullptr};
std::atomic<SignalScope::ExtraHandler> g_extra{nullptr};

void OnSignal(int signal_number) {
    const int saved_errno = errno;
    switch (signal_number) {
        case SIGINT:
            g_break = 1;
            break;
        case SIGTERM:
        case SIGHUP:
        case SIGQUIT:
            g_terminated = 1;
            // The machine is told at once rather than at refresh, so a machine busy inside a
            // player call hears it.
            if (machine::Machine* m = g_machine.load()) m->SignalInterrupt();
            break;
        default:
            if (SignalScope::ExtraHandler extra = g_extra.load()) extra(signal_number);
            break;
    }
    errno = saved_errno;
}

struct sigaction OurAction() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    return action;
}

}  // namespace

SignalScope::SignalScope(machine::Machine& machine, std::initializer_list<int> extra,
                         ExtraHandler handler) {
    // Cleared for each scope so that a signal taken by an earlier scope does not count as new.
    g_break = 0;
    g_terminated = 0;
    g_machine.store(&machine);
    g_extra.store(handler);
    const struct sigaction action = OurAction();
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        Previous p{signal_number, {}};
        ::sigaction(signal_number, &action, &p.action);
        previous_.push_back(p);
    }
    for (int signal_number : extra) {
        Previous p{signal_number, {}};
        ::sigaction(signal_number, &action, &p.action);
        previous_.push_back(p);
    }
}

SignalScope::~SignalScope() {
    // Reverse order matters when a signal is listed twice: its second save holds this scope's own
    // action, so the first save, restored last, wins.
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
        ::sigaction(it->signal_number, &it->action, nullptr);
    }
    g_machine.store(nullptr);
    g_extra.store(nullptr);
}

bool SignalScope::TakeBreak() {
    if (!g_break) return false;
    g_break = 0;
    return true;
}

bool SignalScope::Terminated() const {
    return g_terminated != 0;
}

void SignalScope::Reinstall(int signal_number) {
    const struct sigaction action = OurAction();
    ::sigaction(signal_number, &action, nullptr);
}

}  // namespace host
