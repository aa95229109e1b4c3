# Duktape built from the source the duktape-dev package ships, with our own
# configuration: Debian's duk_config.h leaves out the execution time-out, the
# interrupt counter it needs, the dense string hash (the sampled default makes
# similar long rule lines collide) and the JSON.stringify fast path. A script's
# stack is held to 1 MiB: the C stack the engine uses under a phase (checked by
# our own function at every call and recursion) and its value stack (65,536
# entries of 16 bytes on 64-bit targets; Debian allows a million).
set(QIRVO_DUKTAPE_SOURCE_DIR /usr/share/duktape CACHE PATH "Folder holding duktape.c, duktape.h and duk_config.h")
set(_duk_out ${CMAKE_BINARY_DIR}/generated/duktape)
foreach(_file duktape.c duktape.h duk_config.h)
  if(NOT EXISTS ${QIRVO_DUKTAPE_SOURCE_DIR}/${_file})
    message(FATAL_ERROR "${QIRVO_DUKTAPE_SOURCE_DIR}/${_file} is missing (install duktape-dev)")
  endif()
endforeach()
file(COPY ${QIRVO_DUKTAPE_SOURCE_DIR}/duktape.c ${QIRVO_DUKTAPE_SOURCE_DIR}/duktape.h DESTINATION ${_duk_out})
file(READ ${QIRVO_DUKTAPE_SOURCE_DIR}/duk_config.h _duk_config)
foreach(_option DUK_USE_INTERRUPT_COUNTER DUK_USE_STRHASH_DENSE DUK_USE_JSON_STRINGIFY_FASTPATH)
  string(REPLACE "#undef ${_option}\n" "#define ${_option}\n" _duk_config "${_duk_config}")
endforeach()
string(REPLACE "#undef DUK_USE_EXEC_TIMEOUT_CHECK\n"
  "#if defined(__cplusplus)\nextern \"C\"\n#endif\nint qirvo_duk_exec_timeout_check(void *udata);\n#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) qirvo_duk_exec_timeout_check((udata))\n"
  _duk_config "${_duk_config}")
string(REPLACE "#undef DUK_USE_NATIVE_STACK_CHECK\n"
  "#if defined(__cplusplus)\nextern \"C\"\n#endif\nint qirvo_duk_native_stack_check(void);\n#define DUK_USE_NATIVE_STACK_CHECK() qirvo_duk_native_stack_check()\n"
  _duk_config "${_duk_config}")
string(REGEX REPLACE "#define DUK_USE_VALSTACK_LIMIT [0-9]+L?\n" "#define DUK_USE_VALSTACK_LIMIT 65536L\n"
  _duk_config "${_duk_config}")
foreach(_option DUK_USE_INTERRUPT_COUNTER DUK_USE_STRHASH_DENSE DUK_USE_JSON_STRINGIFY_FASTPATH DUK_USE_EXEC_TIMEOUT_CHECK
                DUK_USE_NATIVE_STACK_CHECK "DUK_USE_VALSTACK_LIMIT 65536L")
  string(FIND "${_duk_config}" "#define ${_option}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "duk_config.h: could not turn on ${_option}")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${_duk_out}/duk_config.h CONTENT "${_duk_config}" @ONLY)

add_library(qirvo_duktape STATIC ${_duk_out}/duktape.c)
# Our folder first, so that no other duk_config.h is picked up.
target_include_directories(qirvo_duktape BEFORE PUBLIC ${_duk_out})
set_target_properties(qirvo_duktape PROPERTIES AUTOMOC OFF C_STANDARD 99)
target_compile_options(qirvo_duktape PRIVATE -w)  # third-party source, not ours to fix
target_link_libraries(qirvo_duktape PUBLIC m)
