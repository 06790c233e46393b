/*
 * Replaces malloc and property_get for the whole process and forwards to the next definition found
 * by dlsym. The scope classes only set thread-local flags that these two functions read, so a
 * scope affects just the thread that created it.
 */
#include "seams.h"

#include <cutils/properties.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

namespace {

using MallocFunction = void *(*)(size_t);
using PropertyGetFunction = int (*)(const char *, char *, const char *);

// Plain thread-locals of the executable: reading them allocates nothing.
thread_local bool fail_next = false;
thread_local bool failed_one = false;
thread_local bool recording = false;
thread_local size_t recorded[64];
thread_local size_t recorded_count = 0;
thread_local bool clobber_errno = false;

// The dynamic loader and a sanitizer's start-up call malloc before the
// sanitizer's shadow memory exists: the seam itself must not be checked.
#define UNCHECKED __attribute__((no_sanitize("address", "thread", "undefined")))

// A null-initialised static needs no guard or constructor, so the lookup works however early the
// first call comes.
UNCHECKED MallocFunction next_malloc() {
    static MallocFunction next = nullptr;
    if (next == nullptr) next = reinterpret_cast<MallocFunction>(dlsym(RTLD_NEXT, "malloc"));
    return next;
}

}  // namespace

extern "C" UNCHECKED void *malloc(size_t size) {
    if (fail_next) {
        // Disarmed before returning, so exactly one call fails; its size is not recorded.
        fail_next = false;
        failed_one = true;
        errno = ENOMEM;
        return nullptr;
    }
    // A fixed array, since a growing container would call malloc from within malloc; sizes after
    // the 64th are dropped.
    if (recording && recorded_count < sizeof recorded / sizeof recorded[0]) {
        recorded[recorded_count++] = size;
    }
    void *memory = next_malloc()(size);
    if (clobber_errno) errno = EIO;
    return memory;
}

extern "C" int property_get(const char *key, char *value, const char *default_value) {
    static PropertyGetFunction next =
        reinterpret_cast<PropertyGetFunction>(dlsym(RTLD_NEXT, "property_get"));
    int length = next(key, value, default_value);
    if (clobber_errno) errno = EIO;
    return length;
}

namespace vostrel_test {

MallocRecorder::MallocRecorder() {
    recorded_count = 0;
    recording = true;
}

MallocRecorder::~MallocRecorder() { recording = false; }

std::vector<size_t> MallocRecorder::sizes() const {
    // The returned vector allocates too, and would otherwise add its own size to the recording.
    UnrecordedScope unrecorded;
    return std::vector<size_t>(recorded, recorded + recorded_count);
}

UnrecordedScope::UnrecordedScope() : was_recording_(recording) { recording = false; }

// Restores the earlier state instead of setting true, so scopes nest and none starts a recording
// by itself.
UnrecordedScope::~UnrecordedScope() { recording = was_recording_; }

FailNextMalloc::FailNextMalloc() {
    failed_one = false;
    fail_next = true;
}

// Disarms a failure that no malloc call used up, so it cannot hit later code.
FailNextMalloc::~FailNextMalloc() { fail_next = false; }

bool FailNextMalloc::failed() const { return failed_one; }

ClobberErrno::ClobberErrno() { clobber_errno = true; }

ClobberErrno::~ClobberErrno() { clobber_errno = false; }

}  // namespace vostrel_test
