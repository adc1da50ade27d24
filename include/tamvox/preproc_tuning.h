/*
 * Tamvox PreProc: the tuning tree for tools and bindings.
 *
 * The echo canceller's default tuning tree as text: its listing, its XML
 * tuning description, parameter blocks built from "PATH=VALUE" settings
 * (the item paths of `tamvox-tune block --set`, see docs/tuning.md) and read
 * back into such text, and the meaning of a refused block's record code.
 *
 * These functions live in the static library tamvox_preproc_tuning, not in
 * the shared library (whose exports stay the stream and control
 * interfaces). They are meant for tools and bindings, not for the audio
 * path: they allocate, and every call builds a fresh default tree. They
 * keep no state between calls and may be called from any thread.
 *
 * Text comes back in memory the library allocates: a NUL-terminated UTF-8
 * (in fact ASCII) string that the caller frees with tamvox_tuning_free.
 * A NULL string result means that memory could not be had.
 */
#ifndef TAMVOX_PREPROC_TUNING_H
#define TAMVOX_PREPROC_TUNING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the functions below. */
typedef enum TamvoxTuningResult {
  TamvoxTuningOk = 0,
  /* capacity is smaller than the block; *bytes says how large it is. */
  TamvoxTuningIncomplete = 1,
  /* A required pointer is null, a preset name is unknown, or a block to read
   * is not 646 bytes. */
  TamvoxTuningInvalidArgument = 2,
  /* Memory could not be had. */
  TamvoxTuningOutOfMemory = 4,
  /* A setting was refused: it is not PATH=VALUE, names no item, or gives a
   * value the item cannot take. */
  TamvoxTuningBadSetting = 6,
  /* Some items of a block could not take their words. */
  TamvoxTuningBadBlock = 7
} TamvoxTuningResult;

/* Frees a string this library returned; NULL is ignored. */
void tamvox_tuning_free(char* text);

/* The default tree's text listing (what `tamvox-tune text` prints): one line
 * per module, parameter, option and array. */
char* tamvox_tuning_text(void);

/* The XML tuning description ("ComponentTypeSet" schema) is a set of
 * entries, one per component type, each with a key ("KeaAEC", ...) that
 * names its file (`tamvox-tune xml` writes KEY.xml), in key order. */
uint32_t tamvox_tuning_xml_count(void);
/* The key of entry `index`, or NULL past the end (or without memory). */
char* tamvox_tuning_xml_key(uint32_t index);
/* The XML text of entry `index`, or NULL past the end (or without memory). */
char* tamvox_tuning_xml_entry(uint32_t index);
/* The top component's text (the include lines and the top component, what
 * `tamvox-tune xml` prints). */
char* tamvox_tuning_xml_subsystem(void);

/* Builds a parameter block: the default tree (or the tree read from preset
 * `preset`'s block), each setting applied in order (a later setting of the
 * same item wins), serialised.
 *   preset    a preset name (as TamvoxPreProcPresetName gives it), or NULL
 *             for the default tree.
 *   settings  `count` strings "PATH=VALUE"; may be NULL when count is 0.
 *   block     receives the block (646 bytes, little-endian words); may be
 *             NULL when capacity is smaller than that.
 *   capacity  bytes available at block.
 *   bytes     receives the block's size; not NULL.
 *   warnings  if not NULL, receives the warnings, one a line (a value
 *             outside an item's limits is stored and warned about), or NULL
 *             when there are none; free it with tamvox_tuning_free.
 *   error     if not NULL, receives the one-line reason of a refusal, or
 *             NULL; free it with tamvox_tuning_free.
 * Results: TamvoxTuningOk; TamvoxTuningIncomplete (capacity too small, *bytes
 * set, nothing copied); TamvoxTuningInvalidArgument (null bytes, null
 * settings with a count, a null setting, an unknown preset);
 * TamvoxTuningBadSetting (the first refused setting is named in *error;
 * nothing is copied); TamvoxTuningOutOfMemory. */
int32_t tamvox_tuning_make_block(const char* preset, const char* const* settings, uint32_t count,
                                 void* block, uint32_t capacity, uint32_t* bytes, char** warnings,
                                 char** error);

/* Reads a parameter block into a fresh default tree and lists every value
 * as "PATH = value" lines in block order (what `tamvox-tune show` prints).
 * An item that cannot take its word (a switch or b_len word that is no
 * literal's number) keeps its default and is named in *failures; the rest
 * is still read and listed.
 *   block     the block; `bytes` must be 646.
 *   listing   receives the listing; not NULL.
 *   failures  if not NULL, receives one line per item that could not take
 *             its word, or NULL when all could.
 * Results: TamvoxTuningOk; TamvoxTuningBadBlock (the listing is complete,
 * the failures named); TamvoxTuningInvalidArgument (null block or listing,
 * another size: *listing is NULL); TamvoxTuningOutOfMemory. */
int32_t tamvox_tuning_read_block(const void* block, uint32_t bytes, char** listing,
                                 char** failures);

/* The meaning in words of a record code that TamvoxPreProcSetParameterBlock
 * answers for a refused block (30..49), as a static string; NULL for any
 * other code. */
const char* tamvox_tuning_record_code_text(int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* TAMVOX_PREPROC_TUNING_H */
