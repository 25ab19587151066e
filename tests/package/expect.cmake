# Runs COMMAND (a list); its exit status must be RESULT, its standard error must match
# MATCH and its standard output OUTPUT_MATCH (regular expressions). A command that has not
# ended within a minute fails here, with the reason, rather than at the suite's timeout.
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc STREQUAL RESULT)
  message(FATAL_ERROR "exit ${rc}, expected ${RESULT}\nstderr:\n${err}")
endif()
if(NOT err MATCHES "${MATCH}")
  message(FATAL_ERROR "standard error does not match ${MATCH}:\n${err}")
endif()
if(NOT out MATCHES "${OUTPUT_MATCH}")
  message(FATAL_ERROR "standard output does not match ${OUTPUT_MATCH}:\n${out}")
endif()
