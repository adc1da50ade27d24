// Loads the shared library the way a host does and checks its entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace {

class SharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves the library's undefined functions at load time, so a missing dependency
    // fails here and not at the first call.
    library_ = dlopen(TAMVOX_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there is nothing to close.
    if (library_ != nullptr) dlclose(library_);
  }
  void* library_ = nullptr;
};

TEST_F(SharedLibrary, VersionNamesShareOneAddress) {
  void* api = dlsym(library_, "TamvoxPreProcApiVersion");
  void* get = dlsym(library_, "TamvoxPreProcGetVersion");
  ASSERT_NE(api, nullptr);
  // Both names lead to one function, so calling it through either pointer covers both.
  EXPECT_EQ(api, get);
  using Version = std::int32_t (*)();
  EXPECT_EQ(reinterpret_cast<Version>(api)(), 1);
}

TEST_F(SharedLibrary, InternalNamesAreHidden) {
  // dlsym takes raw symbol names, so C++ functions are asked for in mangled form.
  EXPECT_EQ(dlsym(library_, "_ZN6tamvox22CheckStreamDescriptionERK17PreProcStreamDesc"), nullptr);
  EXPECT_EQ(dlsym(library_, "_ZN7wave_io6RecodeERKNS_12SampleFormatEmPKvS2_mPv"), nullptr);
}

}  // namespace
