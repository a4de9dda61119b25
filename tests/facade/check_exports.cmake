# Checks the dynamic symbol tables of the shared library and the program.
foreach(file ${LIBRARY} ${PROGRAM})
  execute_process(COMMAND nm -DC --defined-only ${file} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${file}")
  endif()
  foreach(required
      "Tessaly::TessalyStretcher::TessalyStretcher(unsigned long, unsigned long, int, double, double)"
      "Tessaly::TessalyStretcher::process(float const* const*, unsigned long, bool)"
      "Tessaly::TessalyStretcher::retrieve(float* const*, unsigned long) const"
      "Tessaly::TessalyStretcher::getLatency() const"
      "Tessaly::TessalyStretcher::getStartDelay() const"
      "Tessaly::TessalyStretcher::setDefaultDebugLevel(int)")
    string(FIND "${syms}" "${required}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${file} does not export ${required}")
    endif()
  endforeach()
  string(REGEX MATCHALL "Tessaly::TessalyStretcher::[A-Za-z~]+\\(" exported "${syms}")
  list(REMOVE_DUPLICATES exported)
  list(LENGTH exported count)
  message(STATUS "${file}: ${count} exported operation names of TessalyStretcher")
endforeach()
execute_process(COMMAND nm -DC --defined-only ${LIBRARY} OUTPUT_VARIABLE libsyms)
foreach(internal "R2Stretcher" "R3Stretcher" "brindlewick::")
  string(FIND "${libsyms}" "${internal}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "libtessaly exports internal symbols (${internal})")
  endif()
endforeach()
