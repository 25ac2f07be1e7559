# Runs the gavrix tool and checks output and exit status of each case.
function(expect_run expected_rc expected_out)
  execute_process(COMMAND ${GAVRIX} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "gavrix ${ARGN}: exit ${rc}, expected ${expected_rc}\n${out}${err}")
  endif()
  if(NOT "${out}${err}" MATCHES "${expected_out}")
    message(FATAL_ERROR "gavrix ${ARGN}: output '${out}${err}' does not match '${expected_out}'")
  endif()
endfunction()

expect_run(0 "^Gavrix Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'customer'\n$"
  error 9729 --index ByName --table customer)
expect_run(0 "^Gavrix Engine Error # 11294 The database 'Sales' does not exist on the database server at 'db1'\n$"
  error 11294 --database Sales --server db1)
expect_run(0 "^Gavrix Engine Error # 4242 An unknown error occurred\n$" error 4242)
expect_run(0 "gavrix \\(Gavrix Transfer\\) [0-9.]+, engine 4.44 Build 1" --version)
expect_run(0 "error" --help)
expect_run(2 "" error)
expect_run(2 "" error 70000)
expect_run(2 "" error 12 --bogus)
expect_run(2 "" frobnicate)

# sources: usage errors and failures
expect_run(2 "--source-dir or --source-alias" sources)
expect_run(2 "--json requires --structure" sources --source-dir . --json)
expect_run(2 "" sources --source-dir . --source-alias x)
expect_run(1 "neither an alias nor a directory" sources --source-dir /nonexistent/dir)
expect_run(1 "table not found" sources --source-dir . --table nope.dbf --structure)
if(EXISTS "${SHARED_DATA}/sources/dbf-infused-fixtures")
  expect_run(0 "calls.dbf\ncontacts.dbf\ncp1251.dbf" sources --source-dir "${SHARED_DATA}/sources/dbf-infused-fixtures")
  expect_run(0 "\"name\":\"CALL_ID\",\"fields\":\\[\"CALL_ID\"\\]"
    sources --source-dir "${SHARED_DATA}/sources/dbf-infused-fixtures" --table calls.dbf --structure --json)
endif()
