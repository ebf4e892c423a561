# Fails unless `nm -D --defined-only` of LIB lists exactly the twelve functions of ostrel.h.
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(symbols "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND symbols ${name})
endforeach()
list(SORT symbols)
set(expected _DecoderClose _DecoderCreate _DecoderGetCurrentTime _DecoderGetMessage _DecoderOpen
    _DecoderReadBase _DecoderReadComplex _DecoderReadSpeed _DecoderReadTemperature
    _DecoderReadTranducerParametrs _DecoderSetCurrentTime _DecoderSetParametrs)
if(NOT symbols STREQUAL expected)
  message(FATAL_ERROR "libostrel.so exports:\n${symbols}\nexpected:\n${expected}")
endif()
message(STATUS "libostrel.so exports exactly the twelve functions")
