#include "app/plugins/engine/script_values.h"

#include <exception>

#include "app/config/config_map.h"
#include "app/plugins/engine/cesu8.h"
#include "app/plugins/engine/engine_json.h"
#include "duktape.h"

namespace qirvo::plugins::engine {
namespace {

using records::Json;
using records::OpenJson;

// The wrapper: calls the phase's function once with the input and answers a
// plain record; a result must be a plain object that is no thenable (a RegExp
// or Error would stringify to {} and replace the whole configuration).
constexpr const char* kWrapper = R"JS((function (phase) {
  try {
    if (typeof process !== 'function' || typeof postProcess !== 'function') {
      return { error: 'Script must define both process and postProcess functions' };
    }
    var result = (phase === 'process' ? process : postProcess)(__input);
    if (Object.prototype.toString.call(result) !== '[object Object]' || typeof result.then === 'function') {
      return { error: 'Plugin result is not a plain object' };
    }
    return { result: result };
  } catch (e) {
    try { return { error: String(e) }; } catch (e2) { return { error: 'Error' }; }
  }
}))JS";

constexpr const char* kKeyIndex = "\xFF" "qirvoKey";

// One converted entry of the result: an untouched input key or a JSON text.
struct OutEntry {
  std::string key;
  std::size_t untouched = 0;  // index + 1 of the input key, 0 for json
  std::string json;
};

// A key the script read and left as it was encodes to the very text it was
// handed as: its C++ value leaves instead of a parse of that text.

// Everything the engine-side code keeps; no C++ object with a destructor may
// live in a frame the engine can unwind with longjmp, so buffers live here.
struct PhaseState {
  const PhaseJob* job = nullptr;
  std::vector<const std::string*> keys;
  std::vector<const OpenJson*> values;
  std::vector<bool> touched;
  std::vector<std::string> readTexts;  // the text each key was handed to the script as
  void* input = nullptr;
  std::string buffer;
  std::string appText;
  std::string userText;
  std::vector<std::string> keyTexts;
  bool hasError = false;
  std::string errorText;
  bool resultIsJson = false;
  std::string resultJson;
  std::vector<OutEntry> entries;
};

thread_local PhaseState* current = nullptr;

std::string asciiJson(const Json& value) { return config::encodeConfigAscii(value); }

// Leaves a script text from engine bytes as UTF-8.
std::string textAt(duk_context* ctx, duk_idx_t idx) {
  duk_size_t len = 0;
  const char* bytes = duk_get_lstring(ctx, idx, &len);
  return bytes ? cesu8ToUtf8(std::string_view(bytes, len)) : std::string();
}

void pushDecoded(duk_context* ctx, const std::string& asciiJsonText) {
  duk_push_lstring(ctx, asciiJsonText.data(), asciiJsonText.size());
  duk_json_decode(ctx, -1);
}

std::size_t keyIndexOfCurrentFunction(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kKeyIndex);
  const auto index = static_cast<std::size_t>(duk_get_uint(ctx, -1));
  duk_pop_2(ctx);
  return index;
}

// Makes the key a plain data property of the input holding the value on top.
void settle(duk_context* ctx, PhaseState& s, std::size_t index) {
  s.touched[index] = true;
  duk_push_heapptr(ctx, s.input);
  pushDecoded(ctx, s.keyTexts[index]);
  duk_dup(ctx, -3);
  duk_def_prop(ctx, -3,
               DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                   DUK_DEFPROP_SET_CONFIGURABLE);
  duk_pop(ctx);
}

duk_ret_t inputGetter(duk_context* ctx) {
  PhaseState& s = *current;
  const std::size_t index = keyIndexOfCurrentFunction(ctx);
  try {
    s.readTexts[index] = asciiJson(s.values[index]->json());
  } catch (const std::exception&) {
    return DUK_RET_RANGE_ERROR;
  }
  pushDecoded(ctx, s.readTexts[index]);
  settle(ctx, s, index);
  return 1;
}

duk_ret_t inputSetter(duk_context* ctx) {
  PhaseState& s = *current;
  const std::size_t index = keyIndexOfCurrentFunction(ctx);
  duk_dup(ctx, 0);
  settle(ctx, s, index);
  return 0;
}

void pushAccessor(duk_context* ctx, duk_c_function fn, duk_idx_t nargs, std::size_t index) {
  duk_push_c_function(ctx, fn, nargs);
  duk_push_uint(ctx, static_cast<duk_uint_t>(index));
  duk_put_prop_string(ctx, -2, kKeyIndex);
}

void evalSource(duk_context* ctx, const std::string& source, const char* name) {
  duk_push_string(ctx, name);
  duk_compile_lstring_filename(ctx, 0, source.data(), source.size());
  duk_call(ctx, 0);
  duk_pop(ctx);
}

// The input key index + 1 when the own property key (on top) of the object at
// obj is still our accessor, else 0.
std::size_t untouchedIndex(duk_context* ctx, duk_idx_t obj) {
  const duk_idx_t top = duk_get_top(ctx);
  duk_dup(ctx, -1);
  duk_get_prop_desc(ctx, obj, 0);
  std::size_t index = 0;
  if (duk_get_prop_string(ctx, -1, "get") && duk_is_function(ctx, -1) && duk_get_prop_string(ctx, -1, kKeyIndex))
    index = static_cast<std::size_t>(duk_get_uint(ctx, -1)) + 1;
  duk_set_top(ctx, top);
  return index;
}

// The input key index + 1 when the entry's text is the one its key was read as.
std::size_t unchangedIndex(const PhaseState& s, const OutEntry& entry) {
  for (std::size_t i = 0; i < s.keys.size(); ++i)
    if (*s.keys[i] == entry.key) return !s.readTexts[i].empty() && s.readTexts[i] == entry.json ? i + 1 : 0;
  return 0;
}

duk_ret_t guardedBlock(duk_context* ctx, void*) {
  PhaseState& s = *current;
  const PhaseJob& job = *s.job;

  pushDecoded(ctx, s.appText);
  duk_freeze(ctx, -1);
  duk_put_global_string(ctx, "$app");

  evalSource(ctx, job.helperScript, "js_engine_helpers.js");

  duk_push_object(ctx);
  const duk_idx_t input = duk_get_top_index(ctx);
  s.input = duk_get_heapptr(ctx, input);
  for (std::size_t i = 0; i < s.keys.size(); ++i) {
    pushDecoded(ctx, s.keyTexts[i]);
    pushAccessor(ctx, inputGetter, 0, i);
    pushAccessor(ctx, inputSetter, 1, i);
    duk_def_prop(ctx, input,
                 DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_ENUMERABLE |
                     DUK_DEFPROP_SET_CONFIGURABLE);
  }
  duk_push_global_stash(ctx);
  duk_dup(ctx, input);
  duk_put_prop_string(ctx, -2, "input");  // reachable whatever the script does
  duk_pop(ctx);
  duk_put_global_string(ctx, "__input");
  pushDecoded(ctx, s.userText);
  duk_put_global_string(ctx, "$userConfig");

  evalSource(ctx, job.script, "plugin.js");

  duk_push_string(ctx, "wrapper.js");
  duk_compile_string_filename(ctx, DUK_COMPILE_EVAL, kWrapper);
  duk_call(ctx, 0);
  duk_push_lstring(ctx, job.phase.data(), job.phase.size());
  duk_call(ctx, 1);
  const duk_idx_t answer = duk_get_top_index(ctx);

  if (duk_get_prop_string(ctx, answer, "error") && !duk_is_null_or_undefined(ctx, -1)) {
    s.hasError = true;
    s.errorText = duk_is_string(ctx, -1) ? textAt(ctx, -1) : "Plugin error is not a text";
    return 0;
  }
  duk_pop(ctx);
  duk_get_prop_string(ctx, answer, "result");
  const duk_idx_t result = duk_get_top_index(ctx);
  duk_push_heapptr(ctx, s.input);
  const bool returnedInput = duk_strict_equals(ctx, result, -1);
  duk_pop(ctx);
  if (!returnedInput) {
    duk_dup(ctx, result);
    duk_json_encode(ctx, -1);
    s.resultIsJson = true;
    s.resultJson = textAt(ctx, -1);
    return 0;
  }
  duk_enum(ctx, result, DUK_ENUM_OWN_PROPERTIES_ONLY);
  while (duk_next(ctx, -1, 0)) {
    const duk_idx_t key = duk_get_top_index(ctx);
    s.entries.emplace_back();
    OutEntry& entry = s.entries.back();
    entry.key = textAt(ctx, key);
    if ((entry.untouched = untouchedIndex(ctx, result))) {
      duk_pop(ctx);
      continue;
    }
    duk_get_prop(ctx, result);
    if (duk_is_undefined(ctx, -1) || duk_is_function(ctx, -1)) {
      s.entries.pop_back();  // as JSON.stringify leaves such members out
    } else {
      duk_json_encode(ctx, -1);
      if (duk_is_string(ctx, -1)) {
        entry.json = textAt(ctx, -1);
        entry.untouched = unchangedIndex(s, entry);
      } else {
        s.entries.pop_back();
      }
    }
    duk_pop(ctx);
  }
  return 0;
}

duk_ret_t readLogs(duk_context* ctx, void*) {
  PhaseState& s = *current;
  duk_eval_string(ctx, "JSON.stringify(globalThis.__logs || [])");
  s.buffer = duk_is_string(ctx, -1) ? textAt(ctx, -1) : std::string();
  return 0;
}

std::vector<std::string> collectLogLines(duk_context* ctx, PhaseState& s) {
  s.buffer.clear();
  if (duk_safe_call(ctx, readLogs, nullptr, 0, 1) != DUK_EXEC_SUCCESS) return {};
  duk_pop(ctx);
  std::vector<std::string> lines;
  const Json logs = Json::parse(s.buffer, nullptr, false);
  if (!logs.is_array()) return {};
  for (const Json& item : logs) lines.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  return lines;
}

ScriptMap buildResult(const PhaseJob& job, PhaseState& s) {
  ScriptMap::Builder out;
  if (s.resultIsJson) {
    Json parsed = parseEngineJson(s.resultJson);
    for (auto& [key, value] : parsed.get_ref<Json::object_t&>()) out.set(key, OpenJson(std::move(value)));
    return std::move(out).build();
  }
  for (OutEntry& entry : s.entries) {
    if (entry.untouched)
      out.set(std::move(entry.key), *s.values[entry.untouched - 1]);
    else
      out.set(std::move(entry.key), OpenJson(parseEngineJson(entry.json)));
  }
  (void)job;
  return std::move(out).build();
}

}  // namespace

PhaseRun runPhaseInEngine(const PhaseJob& job) {
  PhaseRun run;
  PhaseState state;
  state.job = &job;
  for (const auto& [key, value] : job.config) {
    state.keys.push_back(&key);
    state.values.push_back(&value);
    state.keyTexts.push_back(asciiJson(Json(key)));
  }
  state.touched.assign(state.keys.size(), false);
  state.readTexts.resize(state.keys.size());
  state.appText = asciiJson(job.appFacts);
  state.userText = asciiJson(job.userConfig);

  PhaseState* const outer = current;
  current = &state;
  try {
    ScriptHeap heap(job.limits);
    run.contextCreated = true;
    duk_context* ctx = heap.context();
    const bool ok = duk_safe_call(ctx, guardedBlock, nullptr, 0, 1) == DUK_EXEC_SUCCESS;
    if (heap.timedOut()) {
      run.failure = kTimedOutError;
    } else if (!ok) {
      run.failure = textAt(ctx, -1);
      duk_size_t len = 0;
      if (const char* text = duk_safe_to_lstring(ctx, -1, &len)) run.failure = cesu8ToUtf8({text, len});
    }
    duk_pop(ctx);
    heap.startLogBudget();
    run.logs = collectLogLines(ctx, state);
    run.peakBytes = heap.allocator().peakBytes();
    if (!run.failure) {
      ScriptOutput output;
      if (state.hasError)
        output.error = state.errorText;
      else
        output.result = buildResult(job, state);
      run.output = std::move(output);
    }
  } catch (const std::exception& e) {
    run.failure = e.what();
  }
  current = outer;
  return run;
}

}  // namespace qirvo::plugins::engine
