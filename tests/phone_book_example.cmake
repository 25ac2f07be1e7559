# Runs examples/phone_book in WORK_DIR: exit 0 and the lines of each step.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${PROGRAM} "${WORK_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(expected [=[^entries: 4
found:
  Grace Hopper, New York: 212 555 0004
in London \(2\):
  Ada Lovelace, London: 020 7946 0001
  Charles Babbage, london: 020 7946 0003
edited:
  Alan Turing, Manchester: 0161 496 0099
after the delete, 3 entries:
  Ada Lovelace, London: 020 7946 0001
  Alan Turing, Manchester: 0161 496 0099
  Grace Hopper, New York: 212 555 0004
$]=])
if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}" OR NOT err STREQUAL "")
  message(FATAL_ERROR "phone_book: exit ${rc}\n${out}${err}")
endif()
