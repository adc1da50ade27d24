/*
 * The plugin's settings, one table entry a key (plugin_settings.c): its
 * name, what it feeds, its default, its parser and how it is shown. They come
 * from the module's aec.args at init and from Props changes at run time.
 *
 * A value the plugin cannot take is reported and leaves its key as it was
 * (the default at init), the other keys are still taken: a typo in a
 * configuration file must never cost the desktop its sound. A key that is
 * not in the table is reported with the table's names. Parsing reads files
 * and may make a short-lived canceller to check a value, so it runs outside
 * the data path.
 */
#ifndef TAMVOX_PLUGIN_SETTINGS_H
#define TAMVOX_PLUGIN_SETTINGS_H

#include <spa/utils/dict.h>
#include <stddef.h>
#include <stdint.h>

#include "tamvox/preproc_control.h"

#define TAMVOX_PLUGIN_VALUE_MAX 256
#define TAMVOX_PLUGIN_MAX_DELAY_MS 500u

/* The canceller's settings a key feeds. A change re-applies only the parts
 * whose value changed: the parameters restart the adaptation, the others
 * keep it. */
enum tamvox_plugin_part {
  TAMVOX_PLUGIN_PART_PARAMETERS = 1u << 0, /* preset or parameter block */
  TAMVOX_PLUGIN_PART_SUPPRESSION = 1u << 1,
  TAMVOX_PLUGIN_PART_DELAY = 1u << 2,          /* reference delay, or its tracking */
  TAMVOX_PLUGIN_PART_REFERENCE_MODE = 1u << 3, /* restarts the adaptation too */
  TAMVOX_PLUGIN_PART_CLOCK_SKEW = 1u << 4,     /* clock skew, or its tracking */
};

struct tamvox_plugin_settings {
  char preset[64];
  unsigned char preset_block[TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES]; /* the preset's */
  uint32_t preset_block_bytes;
  char params_path[TAMVOX_PLUGIN_VALUE_MAX]; /* "": no block file */
  unsigned char params_block[TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES];
  uint32_t params_block_bytes; /* 0: no block file; wins over the preset */
  uint32_t suppression;
  uint32_t ref_delay_ms;
  int ref_delay_auto;
  uint32_t reference_mode; /* TAMVOX_PREPROC_REFERENCE_MIX or _SEPARATE */
  float clock_skew_ppm;
  int clock_skew_auto;
  /* Not a key: the stream's loudspeaker channels, which choose the
   * defaults (see tamvox_plugin_key_default). */
  uint32_t reference_channels;
};

struct tamvox_plugin_key {
  const char* name;
  const char* description;
  const char* default_value;
  /* The default for streams of two or more reference channels (a stereo
   * sink); NULL: default_value for every stream. */
  const char* stereo_default_value;
  unsigned part; /* enum tamvox_plugin_part */
  /* Takes `value` into `settings`, or leaves them alone and says why in
   * `why` (a negative errno then). */
  int (*parse)(struct tamvox_plugin_settings* settings, const char* value, char* why,
               size_t why_size);
  void (*format)(const struct tamvox_plugin_settings* settings, char* out, size_t size);
  /* Whether the canceller gets the same from both; NULL: compare `format`
   * (run compares, so a function keeps formatting out of the data path). */
  int (*same)(const struct tamvox_plugin_settings* a, const struct tamvox_plugin_settings* b);
};

/* What update found wrong, one message at a time, for the host's log. */
enum tamvox_plugin_problem {
  TAMVOX_PLUGIN_UNKNOWN_KEY, /* a warning: the key is ignored */
  TAMVOX_PLUGIN_BAD_VALUE,   /* an error: the key keeps its value */
};
typedef void (*tamvox_plugin_report)(void* data, enum tamvox_plugin_problem problem,
                                     const char* message);

/* Key `index` of the table, or NULL past the end. */
const struct tamvox_plugin_key* tamvox_plugin_key_at(uint32_t index);
uint32_t tamvox_plugin_key_count(void);
/* The key's default for a stream of `reference_channels` loudspeaker
 * channels. */
const char* tamvox_plugin_key_default(const struct tamvox_plugin_key* key,
                                      uint32_t reference_channels);
/* Every key's default for a stream of `reference_channels` loudspeaker
 * channels (0 before the stream is known). */
void tamvox_plugin_settings_defaults(struct tamvox_plugin_settings* settings,
                                     uint32_t reference_channels);
/* The keys present in `args` (which may be NULL) change the settings; the
 * others stay. Returns how many items were refused or unknown; each was
 * reported (`report` may be NULL). */
int tamvox_plugin_settings_update(struct tamvox_plugin_settings* settings,
                                  const struct spa_dict* args, tamvox_plugin_report report,
                                  void* data);
/* The parts (enum tamvox_plugin_part) in which `a` and `b` differ. */
unsigned tamvox_plugin_settings_changes(const struct tamvox_plugin_settings* a,
                                        const struct tamvox_plugin_settings* b);

#endif
