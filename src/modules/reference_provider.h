// A source of reference (far-end) frames outside the library, which a
// canceller can take its reference from instead of the caller's frame.
#pragma once

namespace tamvox {

class ReferenceProvider {
 public:
  // True while the provider is processing and its frame is meant to be used.
  virtual bool HasProcessingState() const = 0;
  // Its current reference frame of 160 floats, or null when it has none.
  virtual const float* GetReferenceFrame() const = 0;

 protected:
  ~ReferenceProvider() = default;
};

// Chooses a frame's reference source: the provider's frame while it has a
// processing state, else the caller's. Returns whether the frame can run;
// with the provider, both its frame and the caller's must be present.
inline bool ChooseReferenceSource(const ReferenceProvider* provider, const float* reference,
                                  bool& useExternalReference) {
  useExternalReference = provider != nullptr && provider->HasProcessingState();
  if (useExternalReference) return provider->GetReferenceFrame() != nullptr && reference != nullptr;
  return reference != nullptr;
}

}  // namespace tamvox
