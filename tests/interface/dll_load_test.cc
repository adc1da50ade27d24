// Loads tamvox_preproc.dll the way a Windows host does and checks its entry
// points by name.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

namespace {

// Each test takes its own reference to the library in SetUp and drops it in TearDown, and looks
// names up at run time through Entry, so a missing export appears as a null pointer instead of a
// link error.
class Dll : public ::testing::Test {
 protected:
  void SetUp() override {
    // The DLL sits beside the test program, which Windows searches first.
    library_ = LoadLibraryA(TAMVOX_DLL_NAME);
    ASSERT_NE(library_, nullptr) << "LoadLibrary failed: " << GetLastError();
  }
  void TearDown() override {
    // A failed assertion in SetUp skips the test body but not this, so the handle can still be
    // null here.
    if (library_ != nullptr) FreeLibrary(library_);
  }
  FARPROC Entry(const char* name) const { return GetProcAddress(library_, name); }
  HMODULE library_ = nullptr;
};

TEST_F(Dll, VersionNamesShareOneEntryPoint) {
  FARPROC api = Entry("TamvoxPreProcApiVersion");
  FARPROC get = Entry("TamvoxPreProcGetVersion");
  // Two missing names would both be null and compare equal below, so presence is settled first.
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api, get);
  using Version = std::int32_t (*)();
  EXPECT_EQ(reinterpret_cast<Version>(reinterpret_cast<void*>(api))(), 1);
}

TEST_F(Dll, InterfaceEntryPointsAreExported) {
  for (const char* name :
       {"TamvoxPreProcGetSize", "TamvoxPreProcInitialize", "TamvoxPreProcProcess",
        "TamvoxPreProcRelease", "TamvoxPreProcGetConfig", "TamvoxPreProcSetConfig",
        "TamvoxPreProcControlVersion", "TamvoxPreProcSetParameterBlock", "TamvoxPreProcPresetCount",
        "TamvoxPreProcPresetName", "TamvoxPreProcPresetSummary", "TamvoxPreProcGetPresetBlock",
        "TamvoxPreProcSetPreset", "TamvoxPreProcSetSuppression", "TamvoxPreProcGetStatistics",
        "TamvoxPreProcGetLatency", "TamvoxPreProcReset", "TamvoxPreProcSetReferenceDelay",
        "TamvoxPreProcSetDelayTracking", "TamvoxPreProcSetReferenceMode"}) {
    // A non-fatal check, so one run reports every missing name.
    EXPECT_NE(Entry(name), nullptr) << name;
  }
}

TEST_F(Dll, InternalNamesAreHidden) {
  // Lookup needs the exact mangled spelling, which encodes parameter types (the final "y" is
  // unsigned long long); after a signature change the old string finds nothing, exported or not.
  for (const char* name : {"DllMain", "_ZN6tamvox22CheckStreamDescriptionERK17PreProcStreamDesc",
                           "_ZN6tamvox8platform21allocate_locked_pagesEy"}) {
    EXPECT_EQ(Entry(name), nullptr) << name;
  }
}

}  // namespace
