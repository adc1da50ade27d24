/*
 * Builds the canceller's tunable items once, during construction, and then puts them at their
 * defaults. Two macros turn each table line into a local class that returns constants, and hand a
 * new instance of it to the module, which owns it from then on. Bit fields and the enumeration are
 * general framework objects filled through a kept pointer. Together the items make 321 words: 1
 * for the switch module, 2 for bit fields, 1 for the enumeration, 36 for scalars and 281 for array
 * elements. That is the 642 bytes KeaAECTuning announces as LENGTH.
 */
#include "tuning_definitions/acoustic_echo_canceler_tuning.h"

#include "tuning_definitions/switch_param_tuning.h"
#include "tuning_framework/tunable_array.h"
#include "tuning_framework/tunable_bit_field.h"
#include "tuning_framework/tunable_enumeration.h"
#include "tuning_framework/tunable_parameter.h"

// A scalar parameter class named TunableParameter<item> whose operations
// return the given constants; integer parameters (F = 0) have step 1,
// fixed-point ones step 0.
#define TAMVOX_TUNABLE_PARAMETER(item, fractional, minimum, maximum, defaultValue) \
  class TunableParameter##item final : public TunableParameter {                   \
   public:                                                                         \
    std::string GetName() const override { return #item; }                         \
    float GetMin() const override { return minimum; }                              \
    float GetMax() const override { return maximum; }                              \
    float GetDefault() const override { return defaultValue; }                     \
    float GetStep() const override { return (fractional) == 0 ? 1.0f : 0.0f; }     \
    int GetFractionalBits() const override { return fractional; }                  \
  };                                                                               \
  AddParameter(new TunableParameter##item)

// An array class named Array<item> over TunableArray<length>; every array
// has limits and default 0.
#define TAMVOX_TUNABLE_ARRAY(item, length, step)           \
  class Array##item final : public TunableArray<length> {  \
   public:                                                 \
    std::string GetName() const override { return #item; } \
    float GetMin() const override { return 0.0f; }         \
    float GetMax() const override { return 0.0f; }         \
    float GetDefault() const override { return 0.0f; }     \
    float GetStep() const override { return step; }        \
  };                                                       \
  AddNewArray(new Array##item)

namespace tunable {

namespace {

// The largest value a word with 15 fractional bits holds.
constexpr float kMaxFraction = 32767.0f / 32768.0f;

}  // namespace

AcousticEchoCancelerTuning::AcousticEchoCancelerTuning(const std::string& instanceName,
                                                       const std::string& value)
    : TunableModule(0, "AcousticEchoCanceler", instanceName, value) {
  // The items have to exist before SetDefaults runs, since it can only reach what has been added.
  Initialize();
  // Without this step the bits would stay 0 and the enumeration would have no current literal, so
  // its Serialize would return 1.
  SetDefaults();
}

AcousticEchoCancelerTuning::~AcousticEchoCancelerTuning() = default;

// Adding or dropping an item here changes the payload size, so LENGTH in KeaAECTuning has to
// follow: one more 25-element array would make it 692. Local class names come from the item names,
// so using one name twice for the same kind does not compile.
void AcousticEchoCancelerTuning::Initialize() {
  // The creator sets an array's count to its length.
  auto AddNewArray = [this](TunableArrayInterface* array) {
    // The module takes the array over first; the pointer stays usable because nodes are stored by
    // pointer and cannot be copied.
    AddArray(array);
    array->SetCount(static_cast<int>(array->GetLength()));
  };

  // The child builds its own enumeration and sets its own defaults before it is attached here.
  AddModule(new SwitchParamTuning("switch", "on"));

  auto* switchFlags = new TunableBitField("sw_flag");
  // Handing the field over while it is still empty means the module already owns it if a later
  // AddBit throws.
  AddBitField(switchFlags);
  // Positions follow the order of these calls, so inserting or moving a line renumbers the bits
  // after it. With only aec_1_3 set, at position 1, the default word is 2.
  switchFlags->AddBit("aec_1_2", 0);
  switchFlags->AddBit("aec_1_3", 1);
  switchFlags->AddBit("aec_1_41", 0);
  switchFlags->AddBit("aec_1_42", 0);
  switchFlags->AddBit("aec_1_5", 0);
  switchFlags->AddBit("aec_1_6", 0);

  // Zero fractional bits make these whole numbers with step 1. The text before the first comma is
  // also the name the item is looked up by, so renaming it here changes that name.
  TAMVOX_TUNABLE_PARAMETER(nr_coeffs_real, 0, 0.0f, 200.0f, 150.0f);
  TAMVOX_TUNABLE_PARAMETER(nr_coeffs_complex_1, 0, 0.0f, 200.0f, 136.0f);
  TAMVOX_TUNABLE_PARAMETER(nr_coeffs_complex_2, 0, 0.0f, 200.0f, 136.0f);
  TAMVOX_TUNABLE_PARAMETER(nr_coeffs_complex_3, 0, 0.0f, 200.0f, 136.0f);
  TAMVOX_TUNABLE_PARAMETER(nr_coeffs_complex_4, 0, 0.0f, 200.0f, 136.0f);
  TAMVOX_TUNABLE_PARAMETER(nr_coeffs_complex_5, 0, 0.0f, 200.0f, 136.0f);

  // The default literal is only stored here; it has to be among the literals added below before
  // the constructor calls SetDefaults.
  auto* blockLength = new TunableEnumeration("b_len", "LMS_BLEN_2");
  AddEnumeration(blockLength);
  // The numbers are the words themselves and skip 3, so deserialising a word of 3 fails and leaves
  // the current literal as it was.
  blockLength->AddLiteral("LMS_BLEN_1", 1);
  blockLength->AddLiteral("LMS_BLEN_2", 2);
  blockLength->AddLiteral("LMS_BLEN_4", 4);
  blockLength->AddLiteral("LMS_BLEN_5", 5);

  TAMVOX_TUNABLE_PARAMETER(nr_shl_norm, 0, -15.0f, 15.0f, -9.0f);
  TAMVOX_TUNABLE_PARAMETER(x_max_exp, 0, -15.0f, 15.0f, 4.0f);
  // With 15 fractional bits 0.75 is 24576 / 32768. The maximum stops at kMaxFraction because 1.0
  // would need 32768, one more than a signed 16-bit word holds.
  TAMVOX_TUNABLE_PARAMETER(h_max_lim, 15, 0.0f, kMaxFraction, 0.75f);
  TAMVOX_TUNABLE_PARAMETER(x_max_lim, 15, 0.0f, kMaxFraction, kMaxFraction);
  TAMVOX_TUNABLE_PARAMETER(corr_thres, 15, 0.0f, kMaxFraction, 0.97f);
  TAMVOX_TUNABLE_PARAMETER(sb_meas_shl_ri, 0, -15.0f, 15.0f, -5.0f);
  TAMVOX_TUNABLE_PARAMETER(sb_meas_shl_fa, 0, -15.0f, 15.0f, -8.0f);
  TAMVOX_TUNABLE_PARAMETER(nr_steps_shl_ri, 0, -15.0f, 15.0f, -5.0f);
  TAMVOX_TUNABLE_PARAMETER(nr_steps_shl_fa, 0, -15.0f, 15.0f, -11.0f);
  // Small fractions are not exact at this resolution: 0.0015 * 32768 is about 49.15, so the
  // nearest word is 49.
  TAMVOX_TUNABLE_PARAMETER(steps_sig_thresh, 15, 0.0f, kMaxFraction, 0.0015f);
  TAMVOX_TUNABLE_PARAMETER(nr_far_near_shl_ri, 0, -15.0f, 15.0f, -14.0f);
  TAMVOX_TUNABLE_PARAMETER(nr_far_near_shl_fa, 0, -15.0f, 15.0f, 0.0f);
  TAMVOX_TUNABLE_PARAMETER(factor_near_fa_calc, 0, -100.0f, 100.0f, 2.0f);
  TAMVOX_TUNABLE_PARAMETER(nr_far_near_shl, 0, -15.0f, 15.0f, -8.0f);
  // Ten fractional bits leave room for larger values: 31 * 1024 is 31744, while 32 would already
  // give 32768 and no longer fit.
  TAMVOX_TUNABLE_PARAMETER(far_near_ld_max, 10, 0.0f, 31.0f, 4.0f);
  TAMVOX_TUNABLE_PARAMETER(x_min_exp, 0, -15.0f, 15.0f, -2.0f);
  TAMVOX_TUNABLE_PARAMETER(steps_sig_thresh1, 15, 0.0f, kMaxFraction, 0.0012f);
  TAMVOX_TUNABLE_PARAMETER(steps_sig_thresh2, 15, 0.0f, kMaxFraction, 0.0005f);

  // The step of 1 is only reported through GetStep; elements are written with scale 1 whatever the
  // step is.
  TAMVOX_TUNABLE_ARRAY(data_shift, 6, 1.0f);

  TAMVOX_TUNABLE_PARAMETER(s_sfloor_attack, 0, -100.0f, 100.0f, -8.0f);
  TAMVOX_TUNABLE_PARAMETER(s_sfloor_decay, 0, -100.0f, 100.0f, -4.0f);
  TAMVOX_TUNABLE_PARAMETER(alpha_smooth_attack, 0, -100.0f, 100.0f, -2.0f);
  TAMVOX_TUNABLE_PARAMETER(alpha_smooth_decay, 0, -100.0f, 100.0f, -2.0f);
  TAMVOX_TUNABLE_PARAMETER(beta_smooth_attack, 0, -100.0f, 100.0f, -1.0f);
  TAMVOX_TUNABLE_PARAMETER(beta_smooth_decay, 0, -100.0f, 100.0f, -15.0f);
  TAMVOX_TUNABLE_PARAMETER(st_detector_sensitivity, 15, 0.0f, kMaxFraction, 0.35f);
  TAMVOX_TUNABLE_PARAMETER(dt_detector_sensitivity, 15, 0.0f, kMaxFraction, 0.8f);
  TAMVOX_TUNABLE_PARAMETER(st_step_min, 15, 0.0f, kMaxFraction, 0.35f);
  TAMVOX_TUNABLE_PARAMETER(st_step_max, 15, 0.0f, kMaxFraction, 0.95f);
  // Twelve fractional bits suit a range up to 7, since 7 * 4096 is 28672 and 8 would overflow the
  // word. The default is also the maximum.
  TAMVOX_TUNABLE_PARAMETER(st_step_mult, 12, 0.0f, 7.0f, 7.0f);
  TAMVOX_TUNABLE_PARAMETER(dt_step_mult, 15, 0.0f, kMaxFraction, 0.5f);

  auto* doubleTalkDependency = new TunableBitField("dt_flag_dependency");
  AddBitField(doubleTalkDependency);
  // Subband n sits at bit n because of the order of these calls; subband_1 alone would give the
  // word 2.
  doubleTalkDependency->AddBit("subband_0", 0);
  doubleTalkDependency->AddBit("subband_1", 0);
  doubleTalkDependency->AddBit("subband_2", 0);

  // These eleven arrays hold 275 of the 321 words. Subband 0 has a real part only, the others a
  // real and an imaginary one.
  TAMVOX_TUNABLE_ARRAY(sub_0_real, 25, 0.0f);
  TAMVOX_TUNABLE_ARRAY(sub_1_real, 25, 0.0f);
  TAMVOX_TUNABLE_ARRAY(sub_1_im, 25, 0.0f);
  TAMVOX_TUNABLE_ARRAY(sub_2_real, 25, 0.0f);
  TAMVOX_TUNABLE_ARRAY(sub_2_im, 25, 0.0f);
  TAMVOX_TUNABLE_ARRAY(sub_3_real, 25, 0.0f);
  TAMVOX_TUNABLE_ARRAY(sub_3_im, 25, 0.0f);
  TAMVOX_TUNABLE_ARRAY(sub_4_real, 25, 0.0f);
  TAMVOX_TUNABLE_ARRAY(sub_4_im, 25, 0.0f);
  TAMVOX_TUNABLE_ARRAY(sub_5_real, 25, 0.0f);
  TAMVOX_TUNABLE_ARRAY(sub_5_im, 25, 0.0f);
}

}  // namespace tunable

#undef TAMVOX_TUNABLE_ARRAY
#undef TAMVOX_TUNABLE_PARAMETER
