// Seams for tests: the test program's own malloc and property_get, which
// every call of the process (the library's included) goes through. malloc
// can record the sizes asked for and fail a chosen call; both can disturb
// errno as a C library may.
#pragma once

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace vostrel_test {

// Records the size of every malloc call made on this thread while it lives.
class MallocRecorder {
  public:
    MallocRecorder();
    ~MallocRecorder();
    std::vector<size_t> sizes() const;
};

// Calls call() and returns its result, putting the sizes of the malloc
// calls it made into *sizes.
template <typename Call>
auto RecordMallocs(Call call, std::vector<size_t> *sizes) -> decltype(call()) {
    MallocRecorder recorder;
    auto result = call();
    *sizes = recorder.sizes();
    return result;
}

// Calls make() and returns its heap string as a std::string, checking that
// it made exactly one allocation of the result's length plus one byte.
template <typename Make>
std::string ExactHeapString(Make make) {
    std::vector<size_t> sizes;
    char *result = RecordMallocs(make, &sizes);
    if (result == nullptr) {
        ADD_FAILURE() << "no result";
        return "";
    }
    std::string text = result;
    free(result);
    EXPECT_EQ(sizes, (std::vector<size_t>{text.size() + 1}));
    return text;
}

// Keeps the allocations of the test's own machinery (capturing a log
// record, say) out of a MallocRecorder's sizes while it lives.
class UnrecordedScope {
  public:
    UnrecordedScope();
    ~UnrecordedScope();

  private:
    bool was_recording_;
};

// Makes the next malloc call on this thread fail while it lives.
class FailNextMalloc {
  public:
    FailNextMalloc();
    ~FailNextMalloc();
    bool failed() const;  // whether a call has been failed yet
};

// While it lives, malloc and property_get on this thread set errno to EIO
// even when they succeed, as C library calls may after a step they
// recovered from.
class ClobberErrno {
  public:
    ClobberErrno();
    ~ClobberErrno();
};

}  // namespace vostrel_test
