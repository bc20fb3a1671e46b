// GoogleTest's hook for a platform's own pieces (gtest-port.h includes it
// first), for mingw-w64's win32 thread model: its C++ library has no
// std::mutex or std::condition_variable, with which GoogleTest makes its
// Notification. This one is a Win32 event. Found before GoogleTest's own
// (empty) hook on the include path of the Windows build's tests only.
#ifndef MARLSTONE_GTEST_CUSTOM_PORT_H
#define MARLSTONE_GTEST_CUSTOM_PORT_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

// Lets a controller thread hold threads it makes until it notifies them.
class Notification {
public:
    Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(event_); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace internal
}  // namespace testing

#endif  // MARLSTONE_GTEST_CUSTOM_PORT_H
