/*
 * The plugin's properties (from the module's aec.args, or set at run time):
 *   tamvox.preset       a preset name of the library's table ("default")
 *   tamvox.params       path of a parameter block file; wins over the preset
 *   tamvox.suppression  residual-echo suppression level, 0..3 (0)
 *   tamvox.ref-delay    reference delay in ms (0..500), or "auto" (auto)
 * Parsing reads the parameter block file, so it runs outside the data path.
 */
#ifndef TAMVOX_PLUGIN_SETTINGS_H
#define TAMVOX_PLUGIN_SETTINGS_H

#include <spa/utils/dict.h>
#include <stddef.h>
#include <stdint.h>

#define TAMVOX_PLUGIN_VALUE_MAX 256
#define TAMVOX_PLUGIN_BLOCK_MAX 4096
#define TAMVOX_PLUGIN_MAX_DELAY_MS 500u

struct tamvox_plugin_settings {
  char preset[64];
  char params_path[TAMVOX_PLUGIN_VALUE_MAX];
  unsigned char params_block[TAMVOX_PLUGIN_BLOCK_MAX];
  uint32_t params_block_bytes; /* 0: no block file */
  uint32_t suppression;
  uint32_t ref_delay_ms;
  int ref_delay_auto;
  char error[TAMVOX_PLUGIN_VALUE_MAX + 64]; /* why the last parse failed */
};

struct tamvox_plugin_property {
  const char* name;
  const char* description;
  const char* default_value;
};

void tamvox_plugin_settings_init(struct tamvox_plugin_settings* settings);
void tamvox_plugin_settings_clear(struct tamvox_plugin_settings* settings);
/* Defaults, then the keys present in `args` (which may be NULL). 0 or a
 * negative errno with `error` set. */
int tamvox_plugin_settings_parse(struct tamvox_plugin_settings* settings,
                                 const struct spa_dict* args);
/* The keys present in `args` change the settings; the others stay. */
int tamvox_plugin_settings_update(struct tamvox_plugin_settings* settings,
                                  const struct spa_dict* args);
/* The four values as text, in the order of tamvox_plugin_property_at. */
void tamvox_plugin_settings_format(const struct tamvox_plugin_settings* settings,
                                   char values[4][TAMVOX_PLUGIN_VALUE_MAX]);
/* Property `index` (0..3), or NULL past the end. */
const struct tamvox_plugin_property* tamvox_plugin_property_at(int index);

#endif
