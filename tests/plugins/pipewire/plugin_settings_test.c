/*
 * The plugin's settings as a user gives them, loaded as PipeWire loads it
 * with a logger that keeps what the plugin logs:
 *   - init takes every value it can and, for one it cannot (a typo, a file
 *     that is not a parameter block, a FIFO), logs it and keeps that key's
 *     default: init still succeeds, so PipeWire keeps running;
 *   - a key it does not know is logged with the keys it knows;
 *   - nothing of one init stays for the next;
 *   - a stereo sink's default mode is separate, as reported and stated;
 *   - run-time changes (Props, as the module hands them on) are none lost,
 *     are reported as in force at once, and re-apply only what changed: the
 *     output equals the library's own given the same calls at the same
 *     frame, on a mono and on a stereo sink, so a change that does not
 *     touch the parameters or the mode keeps the adaptation, and skew
 *     tracking given again keeps its estimate.
 *
 *   plugin_settings_test PLUGIN.so
 */
#define _GNU_SOURCE
#include <soxr.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/parser.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugin_harness.h"
#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

/* A logger that keeps every line, "[E] text" for an error, "[W]" for a
 * warning and so on. */
static struct {
  /* The interface handed to open_plugin; main fills in its iface and level before the first plugin
     is opened. */
  struct spa_log log;
  /* Holds a terminated string between calls. Static storage starts as zeros, so a search before
     the first log line finds an empty text. */
  char text[65536];
  /* Bytes written so far, without the terminating NUL; the next line starts here, over that NUL. */
  size_t used;
} recorder;

/* Appends one line to the text and ends it with a newline and a NUL. All four logger callbacks end
   here, so the prefix and the limits are the same whichever one the plugin calls. A line that does
   not fit is cut, and once the text is nearly full further lines are dropped. */
static void record(enum spa_log_level level, const char* fmt, va_list args) {
  static const char letters[] = "NEWIDT";
  size_t room = sizeof recorder.text - recorder.used;
  /* The prefix takes 4 bytes, the newline and the NUL one each. With 8 bytes left, 2 remain for
     the message; below that the line is dropped, so that none of the subtractions of room further
     down can wrap. */
  if (room < 8) return;
  /* SPA numbers its levels from none (0) to trace (5), so an error, level 1, picks 'E' and a
     warning, level 2, picks 'W'. The modulo keeps any other level inside the string. */
  int n = snprintf(recorder.text + recorder.used, room, "[%c] ", letters[level % 6]);
  recorder.used += (size_t)n;
  room -= (size_t)n;
  /* One byte less than is left, because the newline still has to go in before the final NUL. */
  n = vsnprintf(recorder.text + recorder.used, room - 1, fmt, args);
  /* vsnprintf returns the length the whole message would have had, not what it wrote, so the count
     is capped. With 100 bytes left, at most 98 characters are written: a message of 300 advances
     by 98, the newline goes to offset 98 and the NUL to 99. A negative return advances by nothing. */
  recorder.used += n < 0 ? 0 : (size_t)n < room - 2 ? (size_t)n : room - 2;
  recorder.text[recorder.used++] = '\n';
  recorder.text[recorder.used] = '\0';
}
/* The SPA logger has variants with and without a topic, each taking either variable arguments or a
   va_list. All are provided, so that a line is kept whichever the plugin's log macros use. */
static void record_log(void* object, enum spa_log_level level, const char* file, int line,
                       const char* func, const char* fmt, ...) {
  (void)object, (void)file, (void)line, (void)func;
  va_list args;
  va_start(args, fmt);
  record(level, fmt, args);
  va_end(args);
}
static void record_logv(void* object, enum spa_log_level level, const char* file, int line,
                        const char* func, const char* fmt, va_list args) {
  (void)object, (void)file, (void)line, (void)func;
  record(level, fmt, args);
}
/* The topic is dropped rather than written, so the "tamvox: " which the tables expect after the
   level has to be in the message itself. */
static void record_logt(void* object, enum spa_log_level level, const struct spa_log_topic* topic,
                        const char* file, int line, const char* func, const char* fmt, ...) {
  (void)object, (void)topic, (void)file, (void)line, (void)func;
  va_list args;
  va_start(args, fmt);
  record(level, fmt, args);
  va_end(args);
}
static void record_logtv(void* object, enum spa_log_level level, const struct spa_log_topic* topic,
                         const char* file, int line, const char* func, const char* fmt,
                         va_list args) {
  (void)object, (void)topic, (void)file, (void)line, (void)func;
  record(level, fmt, args);
}
/* The order is that of the fields in spa_log_methods. The last, topic_init, is left NULL: no topic
   gets a level of its own here. */
static const struct spa_log_methods record_methods = {
    SPA_VERSION_LOG_METHODS, record_log, record_logv, record_logt, record_logtv, NULL};

/* Called before the step whose log is to be judged. The NUL matters as much as the count: strstr
   reads the text and not `used`, so without it the old lines would still be found. */
static void forget_log(void) {
  recorder.used = 0;
  recorder.text[0] = '\0';
}
/* Gives 1 or 0, which runtime_changes compares directly with a case's logs_problem. Lines of info
   level and below do not count. */
static int logged_problem(void) {
  return strstr(recorder.text, "[E] ") != NULL || strstr(recorder.text, "[W] ") != NULL;
}

/* Files for tamvox.params, named in the tables by "@name". */
static char dir[64];
/* Each is dir plus a short name: at most 63 characters, the 8 of "/refused" and the NUL, 72 in
   all, fit in 96. */
static char fifo_path[96], short_path[96], block_path[96], refused_path[96];

/* The case tables are constant, while the directory's name is only known at run time, so they hold
   "@name" and this puts the real string in its place. It is applied to the values given and to
   those expected alike, so a path is compared with itself. Any other text comes back unchanged,
   NULL too. The caller never frees the result. */
static const char* value_of(const char* v) {
  if (v == NULL || v[0] != '@') return v;
  if (strcmp(v, "@fifo") == 0) return fifo_path;
  if (strcmp(v, "@short") == 0) return short_path;
  if (strcmp(v, "@block") == 0) return block_path;
  if (strcmp(v, "@refused") == 0) return refused_path;
  /* The preset's name is asked of the library by index, so the tables need not spell it out;
     lib_second_preset uses the same index. */
  if (strcmp(v, "@second") == 0) return TamvoxPreProcPresetName(1);
  return v;
}

/* A file that cannot be opened or is written short counts as a failed check, but the run goes on.
   The order of the condition keeps fwrite from a NULL stream. */
static void write_file(const char* path, const void* bytes, size_t n) {
  FILE* f = fopen(path, "wb");
  CHECK(f != NULL && fwrite(bytes, 1, n, f) == n, "cannot write %s", path);
  if (f != NULL) fclose(f);
}

/* Must run before any case that names an "@" file, since value_of hands out the paths built here. */
static void make_files(void) {
  snprintf(dir, sizeof dir, "/tmp/tamvox-settings-XXXXXX");
  /* mkdtemp replaces the X's in dir itself, so the paths can only be put together after it. */
  CHECK(mkdtemp(dir) != NULL, "mkdtemp");
  snprintf(fifo_path, sizeof fifo_path, "%s/fifo", dir);
  snprintf(short_path, sizeof short_path, "%s/short", dir);
  snprintf(block_path, sizeof block_path, "%s/block", dir);
  snprintf(refused_path, sizeof refused_path, "%s/refused", dir);
  /* Nothing ever writes to this FIFO. An ordinary blocking open for reading would wait for a
     writer for ever, so a plugin that opened it that way would hang the test instead of failing a
     check. */
  CHECK(mkfifo(fifo_path, 0600) == 0, "mkfifo");
  /* Ten bytes, the number the "short params file" case expects to read in the log. */
  write_file(short_path, "0123456789", 10);
  unsigned char block[TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES];
  uint32_t bytes = 0;
  /* The default preset's own parameters. Given as a file at run time they change nothing, which is
     why the case "the default block as a file" has no library call. */
  CHECK(TamvoxPreProcGetPresetBlock("default", block, sizeof block, &bytes) == PreProcOk,
        "default block");
  write_file(block_path, block, bytes);
  /* Fills the whole block, so the file passes a check of its length and it is the content that has
     to be turned down. */
  memset(block, 0xff, sizeof block);
  write_file(refused_path, block, sizeof block);
}

/* The files go first, because rmdir removes only an empty directory. */
static void remove_files(void) {
  unlink(fifo_path), unlink(short_path), unlink(block_path), unlink(refused_path);
  rmdir(dir);
}

/* `args`: key, value, key, value..., NULL. */
static int init_with(struct plugin* p, uint32_t rate, uint32_t channels, const char* const* args) {
  struct spa_dict_item items[8];
  uint32_t n = 0;
  /* The first NULL key ends the list. Each key is followed by its value, which goes through
     value_of. */
  for (; args[2 * n] != NULL && n < 8; ++n) {
    items[n] = SPA_DICT_ITEM_INIT(args[2 * n], value_of(args[2 * n + 1]));
  }
  /* An empty list still gives a dictionary, one with no entries, and not a NULL pointer. The items
     and the dictionary live on this stack frame and are valid only until init returns. */
  struct spa_dict dict = SPA_DICT_INIT(items, n);
  struct spa_audio_info_raw info = {
      .format = SPA_AUDIO_FORMAT_F32P, .rate = rate, .channels = channels};
  return spa_audio_aec_init(p->aec, &dict, &info);
}

/* Props as the module hands them on: a struct of name and value. A value
 * "#N" goes in as the integer N, as pw-cli sends a number. */
static int set_params(struct plugin* p, const char* const* args) {
  /* The pod is built in this buffer on the stack, so it exists only for the duration of the call
     below. */
  uint8_t buffer[4096];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  struct spa_pod_frame f;
  spa_pod_builder_push_struct(&b, &f);
  for (uint32_t i = 0; args[2 * i] != NULL; ++i) {
    const char* value = value_of(args[2 * i + 1]);
    spa_pod_builder_string(&b, args[2 * i]);
    /* "#-35" becomes the integer -35, any other value a string. The first character is read
       without a test, so every key in a change needs a value that is not NULL. */
    if (value[0] == '#') {
      spa_pod_builder_int(&b, atoi(value + 1));
    } else {
      spa_pod_builder_string(&b, value);
    }
  }
  /* Popping the frame closes the struct, whose size is known only now, and gives the pod to send. */
  struct spa_pod* pod = spa_pod_builder_pop(&b, &f);
  return spa_audio_aec_set_params(p->aec, pod);
}

/* The values the plugin reports (what pw-dump shows), in the order of
 * `names`; each compared with `expect`. */
#define KEYS 6
/* The index is shared: expect[i] in both case tables and found[i] below belong to names[i]. A key
   added here needs a new KEYS and one more value in every expect list. */
static const char* const names[KEYS] = {"tamvox.preset",    "tamvox.params",   "tamvox.suppression",
                                        "tamvox.ref-delay", "tamvox.ref-mode", "tamvox.clock-skew"};
/* Lets the plugin write its parameters into a pod, then reads the pod back as pairs of name and
   value. Each known name is compared with its expected value and ticked off; names outside the
   list are passed over. */
static void check_reported(struct plugin* p, const char* const expect[KEYS], const char* what) {
  uint8_t buffer[4096];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  struct spa_pod_frame f;
  spa_pod_builder_push_struct(&b, &f);
  CHECK(spa_audio_aec_get_params(p->aec, &b) == 1, "%s: get_params", what);
  struct spa_pod* pod = spa_pod_builder_pop(&b, &f);
  /* Separates a key that was never reported from one reported with a wrong value: the first shows
     in the last loop, the second inside the walk. */
  int found[KEYS] = {0};
  struct spa_pod_parser parser;
  struct spa_pod_frame frame;
  spa_pod_parser_pod(&parser, pod);
  if (spa_pod_parser_push_struct(&parser, &frame) < 0) {
    CHECK(0, "%s: get_params gave no struct", what);
    return;
  }
  const char* key;
  const char* value;
  /* The walk ends at the end of the struct, but also at a name or value that is not a string.
     Values must therefore be reported as text even if they were set as numbers: "#2" is expected
     back as "2". Keys after such a stop show up as not reported. */
  while (spa_pod_parser_get_string(&parser, &key) >= 0 &&
         spa_pod_parser_get_string(&parser, &value) >= 0) {
    for (int i = 0; i < KEYS; ++i) {
      if (strcmp(key, names[i]) != 0) continue;
      found[i] = 1;
      CHECK(strcmp(value, value_of(expect[i])) == 0, "%s: %s reported '%s', expected '%s'", what,
            key, value, value_of(expect[i]));
    }
  }
  for (int i = 0; i < KEYS; ++i) CHECK(found[i], "%s: %s not reported", what, names[i]);
}

/* One init and what must follow from it: the values reported and the log. init_takes_what_it_can
   runs each entry twice, so an entry must not depend on its neighbours. */
static const struct init_case {
  const char* what;
  /* Key and value in turn, at most four pairs and the closing NULL. Elements not given are NULL,
     so a shorter list is ended in any case. */
  const char* args[9];
  const char* expect[KEYS]; /* in the order of `names` */
  /* A piece of the text is enough, as strstr looks for it. When it is set, other errors or
     warnings in the same log are not noticed; only NULL asks for a log without them. */
  const char* logged;       /* in the log, or NULL: no error or warning */
  uint32_t channels;        /* the sink's; 0: one */
} init_cases[] = {
    {"nothing given", {NULL}, {"default", "", "0", "auto", "mix", "auto"}, NULL, 0},
    {"every key",
     {"tamvox.preset", "default", "tamvox.suppression", "2", "tamvox.ref-delay", "40", NULL},
     {"default", "", "2", "40", "mix", "auto"},
     NULL,
     0},
    {"a block file",
     {"tamvox.params", "@block", NULL},
     {"default", "@block", "0", "auto", "mix", "auto"},
     NULL,
     0},
    {"unknown preset",
     {"tamvox.preset", "nope", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.preset = 'nope' refused: no such preset; the presets are default",
     0},
    {"empty preset",
     {"tamvox.preset", "", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.preset = '' refused: empty; keeping 'default'",
     0},
    {"suppression out of range",
     {"tamvox.suppression", "7", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.suppression = '7' refused: a level is 0 to 3; keeping '0'",
     0},
    {"delay with a unit",
     {"tamvox.ref-delay", "40ms", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.ref-delay = '40ms' refused",
     0},
    {"delay too long",
     {"tamvox.ref-delay", "501", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.ref-delay = '501' refused",
     0},
    {"missing params file",
     {"tamvox.params", "/nonexistent/tamvox.block", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.params = '/nonexistent/tamvox.block' refused: cannot open it",
     0},
    {"FIFO as params file",
     {"tamvox.params", "@fifo", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "refused: not a regular file; keeping ''",
     0},
    {"device as params file",
     {"tamvox.params", "/dev/zero", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.params = '/dev/zero' refused: not a regular file",
     0},
    {"short params file",
     {"tamvox.params", "@short", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "refused: not a parameter block (10 bytes, one has 646)",
     0},
    {"params file the canceller refuses",
     {"tamvox.params", "@refused", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "refused: the canceller refuses it",
     0},
    {"misspelt key",
     {"tamvox.presett", "default", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[W] tamvox: unknown key 'tamvox.presett' ignored; the keys are tamvox.preset, "
     "tamvox.params, tamvox.suppression, tamvox.ref-delay, tamvox.ref-mode, tamvox.clock-skew",
     0},
    {"unknown key",
     {"tamvox.bogus", "1", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[W] tamvox: unknown key 'tamvox.bogus' ignored",
     0},
    {"bad value beside good ones",
     {"tamvox.preset", "nope", "tamvox.suppression", "1", "tamvox.ref-delay", "20", NULL},
     {"default", "", "1", "20", "mix", "auto"},
     "[E] tamvox: tamvox.preset = 'nope' refused",
     0},
    {"a stereo sink: separate mode, in the info line too",
     {NULL},
     {"default", "", "0", "auto", "separate", "auto"},
     "] tamvox: 48000 Hz, 2 channels, latency 1941/48000; tamvox.preset = default, "
     "tamvox.params = (none), tamvox.suppression = 0, tamvox.ref-delay = auto, tamvox.ref-mode = "
     "separate, tamvox.clock-skew = auto",
     2},
    {"a stereo sink in mix mode",
     {"tamvox.ref-mode", "mix", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     NULL,
     2},
    {"separate mode on a mono sink",
     {"tamvox.ref-mode", "separate", NULL},
     {"default", "", "0", "auto", "separate", "auto"},
     NULL,
     0},
    {"unknown mode",
     {"tamvox.ref-mode", "stereo", NULL},
     {"default", "", "0", "auto", "separate", "auto"},
     "[E] tamvox: tamvox.ref-mode = 'stereo' refused: mix or separate; keeping 'separate'",
     2},
    {"mode in capitals",
     {"tamvox.ref-mode", "Mix", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.ref-mode = 'Mix' refused: mix or separate; keeping 'mix'",
     0},
    {"empty mode",
     {"tamvox.ref-mode", "", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.ref-mode = '' refused",
     0},
    {"a fixed clock skew",
     {"tamvox.clock-skew", "-12.5", NULL},
     {"default", "", "0", "auto", "mix", "-12.5"},
     NULL,
     0},
    {"clock skew at the bounds, in the info line",
     {"tamvox.clock-skew", "1000", "tamvox.ref-mode", "separate", NULL},
     {"default", "", "0", "auto", "separate", "1000"},
     "tamvox.ref-mode = separate, tamvox.clock-skew = 1000",
     0},
    {"clock skew at the lower bound, as an exponent",
     {"tamvox.clock-skew", "-1e3", NULL},
     {"default", "", "0", "auto", "mix", "-1000"},
     NULL,
     0},
    {"clock skew of minus zero",
     {"tamvox.clock-skew", "-0", NULL},
     {"default", "", "0", "auto", "mix", "0"},
     NULL,
     0},
    {"clock skew with a unit",
     {"tamvox.clock-skew", "20ppm", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.clock-skew = '20ppm' refused: a number of ppm from -1000 to 1000, or "
     "auto; keeping 'auto'",
     0},
    {"clock skew beyond the bound",
     {"tamvox.clock-skew", "1000.5", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.clock-skew = '1000.5' refused",
     0},
    {"clock skew below the bound",
     {"tamvox.clock-skew", "-1001", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.clock-skew = '-1001' refused",
     0},
    {"clock skew not a number",
     {"tamvox.clock-skew", "nan", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.clock-skew = 'nan' refused",
     0},
    {"clock skew beyond a float",
     {"tamvox.clock-skew", "1e39", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.clock-skew = '1e39' refused",
     0},
    {"clock skew in hexadecimal",
     {"tamvox.clock-skew", "0x10", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.clock-skew = '0x10' refused",
     0},
    {"clock skew after a blank",
     {"tamvox.clock-skew", " 5", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.clock-skew = ' 5' refused",
     0},
    {"empty clock skew",
     {"tamvox.clock-skew", "", NULL},
     {"default", "", "0", "auto", "mix", "auto"},
     "[E] tamvox: tamvox.clock-skew = '' refused",
     0},
};

/* Each case on a fresh handle, then all of them in turn on one handle: what
 * one init took or refused must not reach the next. */
static void init_takes_what_it_can(const char* path) {
  const size_t n = sizeof init_cases / sizeof init_cases[0];
  /* Stays open through the whole second pass and is initialised again for each case without being
     cleared in between, which is what would bring out a setting left over from the case before. */
  struct plugin shared;
  CHECK(open_plugin(path, &recorder.log, &shared) == 0, "plugin did not load");
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t c = 0; c < n; ++c) {
      const struct init_case* t = &init_cases[c];
      struct plugin fresh;
      struct plugin* p = &shared;
      if (pass == 0) {
        CHECK(open_plugin(path, &recorder.log, &fresh) == 0, "plugin did not load");
        p = &fresh;
      }
      /* The label tells the passes apart: a case that fails only "after the others" points to
         state carried over from an earlier init. */
      char what[160];
      snprintf(what, sizeof what, "%s (%s)", t->what, pass == 0 ? "fresh" : "after the others");
      /* Without this, a line logged by an earlier case could satisfy the search below or be taken
         for this case's problem. */
      forget_log();
      /* The rate is part of what the table expects: the stereo info line names 48000 Hz and a
         latency of 1941/48000. */
      const int res = init_with(p, 48000, t->channels ? t->channels : 1, t->args);
      CHECK(res == 0, "%s: init returned %d\n%s", what, res, recorder.text);
      /* After a refused init there is nothing in force to compare, and the check above has already
         counted the failure. */
      if (res == 0) check_reported(p, t->expect, what);
      if (t->logged != NULL) {
        CHECK(strstr(recorder.text, t->logged) != NULL, "%s: the log lacks \"%s\":\n%s", what,
              t->logged, recorder.text);
      } else {
        CHECK(!logged_problem(), "%s: unexpected log:\n%s", what, recorder.text);
      }
      if (pass == 0) close_plugin(&fresh);
    }
  }
  close_plugin(&shared);
}

/* Run-time changes against the library given the same calls at the same
 * frame. */
static void lib_suppression_1(PreProcHandle* h) {
  TamvoxPreProcSetSuppression(h, 1);
}
/* Serves the level given as the string "2" and as the integer 2: both must lead to the same
   output. */
static void lib_suppression_2(PreProcHandle* h) {
  TamvoxPreProcSetSuppression(h, 2);
}
/* Stands for two set_params calls made before the same block; the output must equal these direct
   calls made at that frame. */
static void lib_suppression_1_delay_20(PreProcHandle* h) {
  TamvoxPreProcSetSuppression(h, 1);
  TamvoxPreProcSetDelayTracking(h, 0);
  /* The setting is in milliseconds, the library's delay in samples: at 16 kHz a millisecond has 16
     samples, so 20 ms are 320. */
  TamvoxPreProcSetReferenceDelay(h, 20 * 16);
}
/* Also the expectation for three changes in a row where suppression goes to 2 and back to 0: only
   the delay is left to apply. Delay tracking is switched off because the delay is now a fixed one. */
static void lib_delay_20(PreProcHandle* h) {
  TamvoxPreProcSetDelayTracking(h, 0);
  TamvoxPreProcSetReferenceDelay(h, 20 * 16);
}
static void lib_second_preset(PreProcHandle* h) {
  TamvoxPreProcSetPreset(h, TamvoxPreProcPresetName(1));
}
static void lib_mix(PreProcHandle* h) {
  TamvoxPreProcSetReferenceMode(h, TAMVOX_PREPROC_REFERENCE_MIX);
}
/* Used where the mode really changes to separate: on a stereo sink started in mix mode, and on a
   mono sink, whose default is mix. */
static void lib_separate(PreProcHandle* h) {
  TamvoxPreProcSetReferenceMode(h, TAMVOX_PREPROC_REFERENCE_SEPARATE);
}
static void lib_skew_20(PreProcHandle* h) {
  TamvoxPreProcSetClockSkew(h, 20.0f);
}
static void lib_skew_minus_35(PreProcHandle* h) {
  TamvoxPreProcSetClockSkew(h, -35.0f);
}
/* Expected only where a fixed skew was in force before. Where tracking is already on, the cases
   have no library call at all. */
static void lib_skew_auto(PreProcHandle* h) {
  TamvoxPreProcSetSkewTracking(h, 1);
}
/* One set_params call with two keys corresponds to both of these calls before the same frame. */
static void lib_mix_skew_20(PreProcHandle* h) {
  TamvoxPreProcSetReferenceMode(h, TAMVOX_PREPROC_REFERENCE_MIX);
  TamvoxPreProcSetClockSkew(h, 20.0f);
}

/* The same placeholder stands in the change and in the expected report, and value_of turns both
   into the preset's name. */
#define SECOND_PRESET "@second"
/* A change made in the middle of a run, paired with the direct library calls that must give the
   same output. runtime_changes plays both sides and compares them sample for sample. */
static const struct runtime_case {
  const char* what;
  /* Up to three calls of up to three pairs each. A row that starts with NULL ends the list, and
     rows not given are NULL. */
  const char* changes[3][7]; /* set_params calls in a row, each key, value..., NULL */
  /* NULL means the output must equal a run in which nothing was changed at all, so a plugin that
     needlessly applied a setting and thereby disturbed the adaptation would differ. */
  void (*library)(PreProcHandle*);
  const char* expect[KEYS];
  /* Compared for equality with logged_problem: with 0 an error or warning fails the case, with 1
     its absence does. */
  int logs_problem;
  uint32_t channels;   /* the sink's; 0: one */
  /* One pair and the NULL. The pair goes to the plugin's init and, through library_init, to the
     library, so both start from the same state. */
  const char* init[3]; /* init's arguments besides tamvox.ref-delay = 0 */
} runtime_cases[] = {
    {"no change", {{NULL}}, NULL, {"default", "", "0", "0", "mix", "auto"}, 0, 0, {NULL}},
    {"the preset in force",
     {{"tamvox.preset", "default", NULL}},
     NULL,
     {"default", "", "0", "0", "mix", "auto"},
     0,
     0,
     {NULL}},
    {"the delay in force",
     {{"tamvox.ref-delay", "0", NULL}},
     NULL,
     {"default", "", "0", "0", "mix", "auto"},
     0,
     0,
     {NULL}},
    {"an unknown key",
     {{"tamvox.bogus", "1", NULL}},
     NULL,
     {"default", "", "0", "0", "mix", "auto"},
     1,
     0,
     {NULL}},
    {"a bad value",
     {{"tamvox.suppression", "7", NULL}},
     NULL,
     {"default", "", "0", "0", "mix", "auto"},
     1,
     0,
     {NULL}},
    {"suppression",
     {{"tamvox.suppression", "2", NULL}},
     lib_suppression_2,
     {"default", "", "2", "0", "mix", "auto"},
     0,
     0,
     {NULL}},
    {"suppression as a number",
     {{"tamvox.suppression", "#2", NULL}},
     lib_suppression_2,
     {"default", "", "2", "0", "mix", "auto"},
     0,
     0,
     {NULL}},
    {"delay",
     {{"tamvox.ref-delay", "20", NULL}},
     lib_delay_20,
     {"default", "", "0", "20", "mix", "auto"},
     0,
     0,
     {NULL}},
    {"two changes in a row",
     {{"tamvox.suppression", "1", NULL}, {"tamvox.ref-delay", "20", NULL}},
     lib_suppression_1_delay_20,
     {"default", "", "1", "20", "mix", "auto"},
     0,
     0,
     {NULL}},
    {"three in a row, the last undoing the first",
     {{"tamvox.suppression", "2", NULL},
      {"tamvox.ref-delay", "20", NULL},
      {"tamvox.suppression", "0", NULL}},
     lib_delay_20,
     {"default", "", "0", "20", "mix", "auto"},
     0,
     0,
     {NULL}},
    {"the preset in force and a suppression level",
     {{"tamvox.preset", "default", "tamvox.suppression", "1", NULL}},
     lib_suppression_1,
     {"default", "", "1", "0", "mix", "auto"},
     0,
     0,
     {NULL}},
    {"the default block as a file",
     {{"tamvox.params", "@block", NULL}},
     NULL,
     {"default", "@block", "0", "0", "mix", "auto"},
     0,
     0,
     {NULL}},
    {"another preset",
     {{"tamvox.preset", SECOND_PRESET, NULL}},
     lib_second_preset,
     {SECOND_PRESET, "", "0", "0", "mix", "auto"},
     0,
     0,
     {NULL}},
    {"stereo: the mode in force",
     {{"tamvox.ref-mode", "separate", NULL}},
     NULL,
     {"default", "", "0", "0", "separate", "auto"},
     0,
     2,
     {NULL}},
    {"stereo: mix mode, which restarts the adaptation",
     {{"tamvox.ref-mode", "mix", NULL}},
     lib_mix,
     {"default", "", "0", "0", "mix", "auto"},
     0,
     2,
     {NULL}},
    {"stereo: separate mode after mix at init",
     {{"tamvox.ref-mode", "separate", NULL}},
     lib_separate,
     {"default", "", "0", "0", "separate", "auto"},
     0,
     2,
     {"tamvox.ref-mode", "mix", NULL}},
    {"stereo: mix and back to separate",
     {{"tamvox.ref-mode", "mix", NULL}, {"tamvox.ref-mode", "separate", NULL}},
     NULL,
     {"default", "", "0", "0", "separate", "auto"},
     0,
     2,
     {NULL}},
    {"stereo: a bad mode",
     {{"tamvox.ref-mode", "stereo", NULL}},
     NULL,
     {"default", "", "0", "0", "separate", "auto"},
     1,
     2,
     {NULL}},
    {"stereo: mix mode and a clock skew in one change",
     {{"tamvox.ref-mode", "mix", "tamvox.clock-skew", "20", NULL}},
     lib_mix_skew_20,
     {"default", "", "0", "0", "mix", "20"},
     0,
     2,
     {NULL}},
    {"separate mode on a mono sink",
     {{"tamvox.ref-mode", "separate", NULL}},
     lib_separate,
     {"default", "", "0", "0", "separate", "auto"},
     0,
     0,
     {NULL}},
    {"a clock skew, which keeps the adaptation",
     {{"tamvox.clock-skew", "20", NULL}},
     lib_skew_20,
     {"default", "", "0", "0", "mix", "20"},
     0,
     0,
     {NULL}},
    {"a clock skew as a number",
     {{"tamvox.clock-skew", "#-35", NULL}},
     lib_skew_minus_35,
     {"default", "", "0", "0", "mix", "-35"},
     0,
     0,
     {NULL}},
    {"the skew tracking in force",
     {{"tamvox.clock-skew", "auto", NULL}},
     NULL,
     {"default", "", "0", "0", "mix", "auto"},
     0,
     0,
     {NULL}},
    {"a clock skew and back to auto",
     {{"tamvox.clock-skew", "20", NULL}, {"tamvox.clock-skew", "auto", NULL}},
     NULL,
     {"default", "", "0", "0", "mix", "auto"},
     0,
     0,
     {NULL}},
    {"the fixed skew in force",
     {{"tamvox.clock-skew", "20.0", NULL}},
     NULL,
     {"default", "", "0", "0", "mix", "20"},
     0,
     1,
     {"tamvox.clock-skew", "20", NULL}},
    {"skew tracking after a fixed skew",
     {{"tamvox.clock-skew", "auto", NULL}},
     lib_skew_auto,
     {"default", "", "0", "0", "mix", "auto"},
     0,
     1,
     {"tamvox.clock-skew", "20", NULL}},
    {"a clock skew out of range",
     {{"tamvox.clock-skew", "1001", NULL}},
     NULL,
     {"default", "", "0", "0", "mix", "auto"},
     1,
     0,
     {NULL}},
};

/* What the plugin's init gives the canceller, after its own defaults, for
 * `init` (a runtime case's arguments). */
static void library_init(PreProcHandle* h, uint32_t channels, const char* const* init) {
  /* These have to follow the plugin's own defaults: if a default changes there and not here, the
     two sides start differently and the comparison fails even with no change made. */
  const char* mode = channels >= 2 ? "separate" : "mix";
  const char* skew = "auto";
  /* Only the mode and the skew are looked for; any other key in the list is passed over here. */
  for (; init[0] != NULL; init += 2) {
    if (strcmp(init[0], "tamvox.ref-mode") == 0) mode = init[1];
    if (strcmp(init[0], "tamvox.clock-skew") == 0) skew = init[1];
  }
  /* Any mode other than "separate" counts as mix, so a misspelt one in a table would not be
     noticed on this side. */
  TamvoxPreProcSetReferenceMode(h, strcmp(mode, "separate") == 0 ? TAMVOX_PREPROC_REFERENCE_SEPARATE
                                                                 : TAMVOX_PREPROC_REFERENCE_MIX);
  if (strcmp(skew, "auto") == 0) {
    TamvoxPreProcSetSkewTracking(h, 1);
  } else {
    /* "20" becomes 20.0f, the value lib_skew_20 passes directly. */
    TamvoxPreProcSetClockSkew(h, strtof(skew, NULL));
  }
}

/* The library's output for the same 16-bit samples (planar, `channels`
 * capture and as many reference channels), one frame a call; `change` (if
 * any) before frame `at`. */
static void library_output(const float* const* mic, const float* const* ref, uint32_t channels,
                           const char* const* init, float* out, size_t n, size_t at,
                           void (*change)(PreProcHandle*)) {
  /* Microphones and references share one interleaved stream, hence twice the channels. With two
     channels that is 4 samples of 2 bytes, 8 bytes a sample frame, and 16000 times 8 = 128000
     bytes a second, which is 64000 * 2. */
  PreProcWaveFormat in = {
      1, (uint16_t)(2 * channels), 16000, 64000 * channels, (uint16_t)(4 * channels), 16, 0};
  /* The output is mono however many microphones go in: 2 bytes a sample, 32000 a second. */
  PreProcWaveFormat outf = {1, 1, 16000, 32000, 2, 16, 0};
  PreProcStreamDesc desc = {0, 0, &in, &outf, 0, channels, 1, 1};
  PreProcHandle* handle = NULL;
  CHECK(TamvoxPreProcInitialize(&handle, &desc) == PreProcOk, "library Initialize");
  library_init(handle, channels, init);
  const size_t stride = 2 * channels;
  /* Only whole frames of 160 samples are processed; a remainder in n would leave the end of out
     unwritten. Callers pass a multiple of 160. */
  for (size_t frame = 0; (frame + 1) * 160 <= n; ++frame) {
    /* Made before the frame is processed, so frame `at` is the first one under the new setting,
       just as the callers do with set_params and run. */
    if (frame == at && change != NULL) change(handle);
    /* Room for two microphones and two references, so channels must not exceed 2. */
    int16_t samples[160 * 4];
    int16_t cleaned[160];
    for (size_t i = 0; i < 160; ++i) {
      for (uint32_t c = 0; c < channels; ++c) {
        /* The inputs have been through quantise and are multiples of 1/32768, so scaling gives
           whole numbers and the rounding loses nothing: 0.5 becomes 16384. */
        samples[stride * i + c] = (int16_t)lrintf(mic[c][frame * 160 + i] * 32768.0f);
        /* The references follow the microphones within each sample frame: for stereo the order is
           mic 0, mic 1, ref 0, ref 1. */
        samples[stride * i + channels + c] = (int16_t)lrintf(ref[c][frame * 160 + i] * 32768.0f);
      }
    }
    PreProcBuffer input = {0, 0, samples};
    CHECK(TamvoxPreProcProcess(handle, &input, cleaned) == PreProcOk, "library Process");
    /* A 16-bit value divided by a power of two is exact in a float, which is what allows the
       callers to compare with != and no tolerance. */
    for (size_t i = 0; i < 160; ++i) out[frame * 160 + i] = cleaned[i] / 32768.0f;
  }
  TamvoxPreProcRelease(handle);
}

/* Two loudspeakers with different far ends, heard by two microphones each
 * nearer to one of them: mix mode cannot model this echo. */
static void stereo_echo(float* const ref[2], float* const mic[2], size_t n) {
  float* echo = malloc(n * sizeof(float));
  /* The microphones start at zero because each loudspeaker's echo is added to them in turn. */
  memset(mic[0], 0, n * sizeof(float));
  memset(mic[1], 0, n * sizeof(float));
  for (int r = 0; r < 2; ++r) {
    /* Seeds 7 and 8 give two different noise sequences, so neither reference can stand in for the
       other. */
    far_end(ref[r], n, 16000, 7 + (uint32_t)r);
    /* Rounded before the room is applied, so the echo comes from exactly the samples which the
       plugin and the library are given as reference. */
    quantise(ref[r], n);
    room(ref[r], echo, n, 16000);
    for (size_t i = 0; i < n; ++i) {
      /* Microphone r gets its own loudspeaker's echo in full and the other microphone gets half of
         it. */
      mic[r][i] += echo[i];
      mic[1 - r][i] += 0.5f * echo[i];
    }
  }
  /* Halving leaves the 16-bit grid and the room's gains do too, so the finished sum is what gets
     rounded. */
  for (int c = 0; c < 2; ++c) quantise(mic[c], n);
  free(echo);
}

static void runtime_changes(const char* path) {
  /* 400 frames of 10 ms are 4 s, with the change after 2 s: the canceller has 2 s to adapt before
     it, and 2 s are left in which a difference can show. */
  const size_t frames = 400, at = 200, n = frames * 160;
  float* ref[2] = {malloc(n * sizeof(float)), malloc(n * sizeof(float))};
  float* mic[2] = {malloc(n * sizeof(float)), malloc(n * sizeof(float))};
  float* stereo_ref[2] = {malloc(n * sizeof(float)), malloc(n * sizeof(float))};
  float* stereo_mic[2] = {malloc(n * sizeof(float)), malloc(n * sizeof(float))};
  float* expected = malloc(n * sizeof(float));
  float* got[2] = {malloc(n * sizeof(float)), malloc(n * sizeof(float))};
  /* The signals are made once and only read by the cases, so that every case on a sink of the same
     width hears the same echo. */
  far_end(ref[0], n, 16000, 7);
  quantise(ref[0], n);
  room(ref[0], mic[0], n, 16000);
  quantise(mic[0], n);
  stereo_echo(stereo_ref, stereo_mic, n);
  for (size_t c = 0; c < sizeof runtime_cases / sizeof runtime_cases[0]; ++c) {
    const struct runtime_case* t = &runtime_cases[c];
    const uint32_t channels = t->channels ? t->channels : 1;
    float* const* x = channels == 2 ? stereo_ref : ref;
    float* const* y = channels == 2 ? stereo_mic : mic;
    /* The expected output comes from a library instance of its own, run from start to end before
       the plugin is opened. */
    library_output((const float* const*)y, (const float* const*)x, channels, t->init, expected, n,
                   at, t->library);
    struct plugin p;
    /* The delay is fixed at 0 because the plugin's default is auto, while library_init sets no
       delay. If the case has no init arguments, its leading NULL ends the list here. */
    const char* args[] = {"tamvox.ref-delay", "0", t->init[0], t->init[1], NULL};
    /* init is tried only on a plugin that opened. close_plugin may follow either failure, since
       open_plugin clears the struct first. */
    if (open_plugin(path, &recorder.log, &p) < 0 || init_with(&p, 16000, channels, args) < 0) {
      CHECK(0, "%s: plugin did not load or init", t->what);
      close_plugin(&p);
      continue;
    }
    /* Drops what init logged, so the check at the end judges only the changes and the blocks after
       them. */
    forget_log();
    for (size_t frame = 0; frame < frames; ++frame) {
      if (frame == at) {
        /* All calls are made with no block run in between. A plugin that kept only the latest of
           them would lose the earlier ones. */
        for (int k = 0; k < 3 && t->changes[k][0] != NULL; ++k) {
          set_params(&p, t->changes[k]);
        }
        /* Checked before the next run, so the plugin must report the new values even though no
           block has been processed under them. */
        check_reported(&p, t->expect, t->what);
      }
      /* Two pointers are set up for a mono sink too, and both buffers exist. The second is never
         written for mono, and the sink was initialised with one channel. */
      const float* rec[2] = {y[0] + frame * 160, y[1] + frame * 160};
      const float* play[2] = {x[0] + frame * 160, x[1] + frame * 160};
      float* outs[2] = {got[0] + frame * 160, got[1] + frame * 160};
      CHECK(spa_audio_aec_run(p.aec, rec, play, outs, 160) == 0, "%s: run", t->what);
    }
    /* `first` equal to n stands for no mismatch yet. */
    size_t mismatches = 0, first = n;
    for (size_t i = 0; i < n; ++i) {
      /* At 16 kHz the plugin's output is one frame of 160 samples late: sample 160 must equal the
         library's sample 0, and everything before it must be exactly zero. */
      float want = i >= 160 ? expected[i - 160] : 0.0f;
      /* On a stereo sink both outputs are held against the library's single one, so they must also
         equal each other. */
      for (uint32_t o = 0; o < channels; ++o) {
        if (got[o][i] != want) {
          if (first == n) first = i;
          ++mismatches;
        }
      }
    }
    /* Because of that delay, the library's frame 200, the first after the change, is frame 201 in
       this message. A smaller number means the two sides differed before the change had any
       effect. */
    CHECK(mismatches == 0,
          "%s: %zu samples differ from the library's given the same calls, the first at frame "
          "%zu",
          t->what, mismatches, first / 160);
    CHECK(logged_problem() == t->logs_problem, "%s: log:\n%s", t->what, recorder.text);
    close_plugin(&p);
  }
  for (int c = 0; c < 2; ++c) {
    free(ref[c]), free(mic[c]), free(stereo_ref[c]), free(stereo_mic[c]), free(got[c]);
  }
  free(expected);
}

/* Far-end speech whose echo drifts as from a loudspeaker clock `ppm` fast:
 * capture sample m hears the far end at m (1 + skew), by a windowed sinc. */
static void drifting_echo(float* ref, float* mic, size_t n, double ppm) {
  float* heard = malloc(n * sizeof(float));
  far_end(ref, n, 16000, 5);
  quantise(ref, n);
  for (size_t m = 0; m < n; ++m) {
    /* At 200 ppm the position gains one sample every 5000: after 10 s, at m = 160000, it is
       160032, 32 samples ahead. */
    const double position = (double)m * (1.0 + ppm * 1e-6);
    const long whole = (long)floor(position);
    double sum = 0.0;
    /* 64 neighbours around the position. Their distance t is at most 32 either way, so the cosine
       window of half-width 33 falls close to zero at the edges without reaching it or rising
       again. */
    for (long k = whole - 31; k <= whole + 32; ++k) {
      /* Samples before the start or past the end count as silence. The end is reached for certain,
         as the position runs ahead of m when ppm is positive. */
      if (k < 0 || k >= (long)n) continue;
      const double t = position - (double)k;
      /* At a whole position, as at m = 0, the formula would divide zero by zero; the limit there
         is 1. */
      const double sinc = t == 0.0 ? 1.0 : sin(M_PI * t) / (M_PI * t);
      sum += ref[k] * sinc * (0.5 + 0.5 * cos(M_PI * t / 33.0));
    }
    heard[m] = (float)sum;
  }
  /* The room comes after the resampling, so that the direct path and the tail drift together. */
  room(heard, mic, n, 16000);
  quantise(mic, n);
  free(heard);
}

/* Skew tracking in force, given again or changed and changed back before a
 * block, is not applied again: the tracker stopped and started, or set
 * through the intermediate skew, would begin its estimate afresh, which
 * shows once the estimate would have been taken (10 s at 200 ppm; the
 * library's own switch to on while on changes nothing). The fixture shows
 * it: on this echo tracking changes the output. */
static void skew_tracking_kept(const char* path) {
  /* 1000 frames are 10 s, and the changes come at frame 300, 3 s in. */
  const size_t frames = 1000, at = 300, n = frames * 160;
  float* ref = malloc(n * sizeof(float));
  float* mic = malloc(n * sizeof(float));
  float* tracked = malloc(n * sizeof(float));
  float* fixed = malloc(n * sizeof(float));
  float* got = malloc(n * sizeof(float));
  drifting_echo(ref, mic, n, 200.0);
  const float* const x[1] = {ref};
  const float* const y[1] = {mic};
  /* An empty list leaves library_init at its default, tracking on; the other list fixes the skew
     at 0. */
  static const char* const init_auto[] = {NULL};
  static const char* const init_none[] = {"tamvox.clock-skew", "0", NULL};
  /* With no change function, the frame number 0 has no effect. */
  library_output(y, x, 1, init_auto, tracked, n, 0, NULL);
  library_output(y, x, 1, init_none, fixed, n, 0, NULL);
  CHECK(memcmp(tracked, fixed, n * sizeof(float)) != 0,
        "skew tracking does not change this output: the cases below cannot fail");
  /* The first case makes one call and the second two; the row missing from the first is NULL and
     ends its loop. */
  static const char* const changes[2][2][5] = {
      {{"tamvox.clock-skew", "auto", NULL}},
      {{"tamvox.clock-skew", "20", NULL}, {"tamvox.clock-skew", "auto", NULL}},
  };
  for (int c = 0; c < 2; ++c) {
    struct plugin p;
    const char* args[] = {"tamvox.ref-delay", "0", NULL};
    if (open_plugin(path, &recorder.log, &p) < 0 || init_with(&p, 16000, 1, args) < 0) {
      CHECK(0, "skew tracking kept: plugin did not load or init");
      close_plugin(&p);
      continue;
    }
    for (size_t frame = 0; frame < frames; ++frame) {
      if (frame == at) {
        /* Both calls come before the same block, so the skew of 20 is never in force while audio
           is processed. */
        for (int k = 0; k < 2 && changes[c][k][0] != NULL; ++k) set_params(&p, changes[c][k]);
      }
      const float* rec[1] = {mic + frame * 160};
      const float* play[1] = {ref + frame * 160};
      float* outs[1] = {got + frame * 160};
      spa_audio_aec_run(p.aec, rec, play, outs, 160);
    }
    size_t mismatches = 0;
    /* Skips the plugin's first frame, its delay, and compares sample 160 with the library's sample
       0. */
    for (size_t i = 160; i < n; ++i) mismatches += got[i] != tracked[i - 160];
    CHECK(mismatches == 0, "skew tracking %s: %zu samples differ from the library's untouched",
          c == 0 ? "given again" : "changed and changed back", mismatches);
    close_plugin(&p);
  }
  free(ref), free(mic), free(tracked), free(fixed), free(got);
}

/* The default each property states (its PropInfo, which pw-dump shows):
 * the mode's is the sink's, separate for two channels. */
static void stated_defaults(const char* path) {
  static const struct {
    uint32_t channels;
    const char* key;
    const char* stated;
  } cases[] = {
      {1, "tamvox.ref-mode", "mix"},
      {2, "tamvox.ref-mode", "separate"},
      {2, "tamvox.clock-skew", "auto"},
      {2, "tamvox.preset", "default"},
  };
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    struct plugin p;
    const char* args[] = {NULL};
    if (open_plugin(path, &recorder.log, &p) < 0 ||
        init_with(&p, 48000, cases[c].channels, args) < 0) {
      CHECK(0, "%s: plugin did not load or init", cases[c].key);
      close_plugin(&p);
      continue;
    }
    /* Without a builder the call gives the number of properties. Should it be negative, the loop
       does not run and the key is reported as not listed. */
    const int count = spa_audio_aec_enum_props(p.aec, 0, NULL);
    const char* stated = NULL;
    uint8_t buffer[1024];
    for (int i = 0; i < count; ++i) {
      /* A new builder for each property, so that each pod starts at the beginning of the buffer,
         where the cast below expects it. */
      struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
      if (spa_audio_aec_enum_props(p.aec, i, &b) != 1) continue;
      const struct spa_pod* pod = (const struct spa_pod*)buffer;
      const char* name = NULL;
      const char* type = NULL;
      /* The default is read from the property's type field as a plain string; an entry where that
         field has another form does not parse and is passed over. The name is compared only after
         a successful parse, as it may still be NULL otherwise. */
      if (spa_pod_parse_object(pod, SPA_TYPE_OBJECT_PropInfo, NULL, SPA_PROP_INFO_name,
                               SPA_POD_String(&name), SPA_PROP_INFO_type,
                               SPA_POD_String(&type)) >= 0 &&
          strcmp(name, cases[c].key) == 0) {
        stated = type;
        /* `stated` points into the buffer, so the loop has to stop here: the next property would
           be written over the string. */
        break;
      }
    }
    CHECK(stated != NULL && strcmp(stated, cases[c].stated) == 0,
          "%u channels: %s states the default '%s', expected '%s'", cases[c].channels, cases[c].key,
          stated != NULL ? stated : "(not listed)", cases[c].stated);
    close_plugin(&p);
  }
}

/* A change before init has nothing to change: refused, and init still takes
 * only its own arguments. */
static void change_before_init(const char* path) {
  struct plugin p;
  CHECK(open_plugin(path, &recorder.log, &p) == 0, "plugin did not load");
  /* Given as a dictionary through set_props, where the other tests send a pod through set_params. */
  struct spa_dict_item items[] = {{"tamvox.suppression", "2"}};
  struct spa_dict dict = SPA_DICT_INIT(items, 1);
  forget_log();
  /* Any negative result will do; the reason has to be in the log, which the next check looks for. */
  CHECK(spa_audio_aec_set_props(p.aec, &dict) < 0, "set_props before init taken");
  CHECK(strstr(recorder.text, "[E] tamvox: ") != NULL, "nothing logged:\n%s", recorder.text);
  const char* args[] = {NULL};
  CHECK(init_with(&p, 48000, 1, args) == 0, "init after a change before it");
  static const char* const defaults[KEYS] = {"default", "", "0", "auto", "mix", "auto"};
  /* The suppression must be reported as "0": a "2" here would mean that the refused change had
     been kept and taken up by init. */
  check_reported(&p, defaults, "init after a change before it");
  close_plugin(&p);
}

/* Returns 2 for wrong usage, 1 if any check failed and 0 otherwise. A failed check does not stop
   the run, so one call shows all failures. */
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PLUGIN.so\n", argv[0]);
    return 2;
  }
  /* As in the load test: libsoxr (and the libgomp it brings) stays loaded
   * across the plugin's unloads, as in a long-running host. */
  printf("libsoxr %s\n", soxr_version());
  /* Has to come before the first open_plugin, which passes this logger to the plugin's factory
     init. */
  recorder.log.iface =
      SPA_INTERFACE_INIT(SPA_TYPE_INTERFACE_Log, SPA_VERSION_LOG, &record_methods, &recorder);
  /* The most detailed level, so that the info line which some init cases search for is not
     filtered out before it gets to the recorder. */
  recorder.log.level = SPA_LOG_LEVEL_TRACE;
  make_files();
  init_takes_what_it_can(argv[1]);
  runtime_changes(argv[1]);
  skew_tracking_kept(argv[1]);
  stated_defaults(argv[1]);
  change_before_init(argv[1]);
  /* Comes after the last test, since the runtime cases still read the block file. */
  remove_files();
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
