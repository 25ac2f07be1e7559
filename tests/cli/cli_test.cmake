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

# transfer: wrong arguments are usage errors (standard error, exit 2);
# failures name what is wrong and create nothing.
set(work "${CMAKE_CURRENT_BINARY_DIR}/cli_transfer_work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/dest" "${work}/jobs")
execute_process(COMMAND ${SAMPLES} "${work}/src" 20 OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gavrix-samples failed")
endif()
expect_run(2 "--source-dir or --source-alias" transfer --dest-dir "${work}/dest")
expect_run(2 "--dest-dir" transfer --source-dir "${work}/src")
expect_run(2 "" transfer --source-dir "${work}/src" --dest-dir "${work}/dest" --overwrite --no-overwrite)
expect_run(2 "" transfer --source-dir "${work}/src" --dest-dir "${work}/dest" --major)
expect_run(2 "" transfer --source-dir "${work}/src" --dest-dir "${work}/dest" --bogus)
expect_run(2 "--remote-database" transfer --source-dir "${work}/src" --remote-encryption)
expect_run(1 "The user-defined major version # must be between 0 and 65535"
  transfer --source-dir "${work}/src" --dest-dir "${work}/dest" --major 70000)
# A missing destination directory is made, parents included; a path that is
# a file stays an error.
file(WRITE "${work}/plain-file" "x")
expect_run(1 "The destination directory '${work}/plain-file' does not exist or is not a directory"
  transfer --source-dir "${work}/src" --dest-dir "${work}/plain-file")
expect_run(0 "Transfer completed for table customers.dbf, 20 records transferred"
  transfer --source-dir "${work}/src" --dest-dir "${work}/new/deep" --table customers.dbf)
# Without --major the table gets the desktop program's first-start version 0.0.
expect_run(0 "^Table customers \\(0\\.0, " structure "${work}/new/deep" customers)
# Nothing to transfer fails: an empty source directory, and --table naming
# no table there (one missing table among others fails as a table).
file(MAKE_DIRECTORY "${work}/empty")
expect_run(1 "^No tables found in '${work}/empty'\n$" transfer --source-dir "${work}/empty" --dest-dir "${work}/dest")
expect_run(1 "^No tables found in '${work}/src'\n$"
  transfer --source-dir "${work}/src" --dest-dir "${work}/dest" --table nope.dbf)
expect_run(1 "Transfer completed for table customers.dbf.*table not found"
  transfer --source-dir "${work}/src" --dest-dir "${work}/some" --table customers.dbf --table nope.dbf --keep-going)
expect_run(0 "Transfer completed for table customers.dbf, 20 records transferred...\n.*Transfer completed\n.*customers: 20 records, .* verified"
  transfer --source-dir "${work}/src" --dest-dir "${work}/dest" --verify)
# Two tables at a time, each copied on two threads: each table's lines
# together, in table order, and the same verified tables.
expect_run(0 "^Beginning transfer of table customers.dbf...\nTransfer completed for table customers.dbf, 20 records transferred...\nBeginning transfer of table orders.db...\nTransfer completed for table orders.db, 60 records transferred...\nTransfer completed\ncustomers: 20 records, .* verified\norders: 60 records, .* verified\n$"
  transfer --source-dir "${work}/src" --dest-dir "${work}/jobs" --jobs 2 --threads 2 --verify)
expect_run(2 "--threads" transfer --source-dir "${work}/src" --dest-dir "${work}/jobs" --threads 0)
expect_run(2 "--jobs" transfer --source-dir "${work}/src" --dest-dir "${work}/jobs" --jobs 0)
# Without a terminal the overwrite question is answered No: the tables left
# alone are listed in one line, and the run fails; --no-overwrite asks for
# that, and succeeds with the same line.
set(not_transferred "Transfer completed\nTables not transferred: customers.dbf \\(${work}/dest/customers already exists\\), orders.db \\(${work}/dest/orders already exists\\)\n$")
expect_run(1 "Transfer aborted, table ${work}/dest/customers already exists...\n.*${not_transferred}"
  transfer --source-dir "${work}/src" --dest-dir "${work}/dest")
expect_run(0 "${not_transferred}" transfer --source-dir "${work}/src" --dest-dir "${work}/dest" --no-overwrite)
# Paths in messages carry the platform's separator, a relative destination too.
execute_process(COMMAND ${GAVRIX} transfer --source-dir src --dest-dir dest --table customers.dbf --no-overwrite
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Transfer aborted, table dest/customers already exists...\nTransfer completed\nTables not transferred: customers.dbf \\(dest/customers already exists\\)\n$")
  message(FATAL_ERROR "relative destination: exit ${rc}\n${out}${err}")
endif()
expect_run(0 "^CUSTNO,NAME,CITY,BALANCE,SINCE,ACTIVE,NOTES\r?\n1001,Ana" dump "${work}/dest" customers)
expect_run(2 "duplicate-keys" transfer --source-dir "${work}/src" --dest-dir "${work}/dest" --duplicate-keys maybe)

# Damaged and awkward real tables, copied to a directory of their own.
if(EXISTS "${SHARED_DATA}/sources/dbf-php-xbase")
  set(odd "${work}/odd")
  file(MAKE_DIRECTORY "${odd}/src" "${odd}/dest")
  foreach(f dbf-infused-fixtures/dbase_03.dbf dbf-infused-fixtures/dbase_8b.dbf dbf-php-xbase/issue115.dbf
            dbf-php-xbase/issue115.cdx px-paradoxdriver-fields/time.db)
    file(COPY "${SHARED_DATA}/sources/${f}" DESTINATION "${odd}/src")
  endforeach()
  # The memo file of dbase_8b is missing: the warning carries the prefix of
  # the transfer's warnings.
  expect_run(0 "Warning: Table '[^']*dbase_8b.dbf': memo file dbase_8b.dbt not found"
    sources --source-dir "${odd}/src" --table dbase_8b.dbf --structure)
  # issue115 breaks its candidate index COD: stopped by default, copied
  # whole with the index non-unique on request.
  expect_run(1 "Duplicate key found in the index 'COD'"
    transfer --source-dir "${odd}/src" --dest-dir "${odd}/dest" --table issue115.dbf)
  expect_run(0 "Warning: Unique index COD of table issue115.dbf: the source data holds duplicate keys \\(first: \"a\"\\).*issue115: [0-9]+ records, .* verified"
    transfer --source-dir "${odd}/src" --dest-dir "${odd}/dest" --table issue115.dbf --overwrite
    --duplicate-keys keep --verify)
  # dbase_03 is refused (two fields named Point_ID); with --keep-going the
  # tables after it are transferred and the summary names it.
  expect_run(1 "Transfer completed for table dbase_8b.dbf.*Transfer ended with 2 failed tables:\nTable dbase_03.dbf incomplete \\(no destination table created\\): A component named Point_ID already exists\nTable issue115.dbf incomplete \\(destination table [^\n]*issue115 holds the first [0-9]+ records of the source\\): Gavrix Engine Error # 9729"
    transfer --source-dir "${odd}/src" --dest-dir "${odd}/dest" --overwrite --keep-going)
  # One field: a NULL row is "", not an empty line that readers skip.
  expect_run(0 "^Time\r?\n01:00:01.000\r?\n\"\"\r?\n03:00:03.000\r?\n" dump "${odd}/dest" time)
endif()

# --log writes the status lines to a file as Save Log does; --json prints one
# object for the run, and nothing else, on standard output.
execute_process(COMMAND ${GAVRIX} transfer --source-dir "${work}/src" --dest-dir "${work}/json" --overwrite
                        --log "${work}/run.log" --json
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ "${work}/run.log" saved)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "${saved}Transfer completed\n" OR NOT saved MATCHES "^Beginning transfer of table ")
  message(FATAL_ERROR "transfer --log --json: exit ${rc}\nlog file '${saved}'\nstandard error '${err}'")
endif()
string(JSON outcome GET "${out}" outcome)
string(JSON count LENGTH "${out}" tables)
string(JSON source GET "${out}" tables 0 source)
string(JSON destination GET "${out}" tables 0 destination)
string(JSON records GET "${out}" tables 0 records)
string(JSON table_outcome GET "${out}" tables 0 outcome)
string(JSON adjustments TYPE "${out}" tables 0 adjustments)
string(JSON warnings TYPE "${out}" tables 0 warnings)
string(JSON error TYPE "${out}" error)
string(REGEX REPLACE "\\.[^.]*$" "" stem "${source}")
if(NOT outcome STREQUAL "completed" OR count LESS 2 OR NOT source MATCHES "\\.(dbf|db)$"
   OR NOT destination STREQUAL "${work}/json/${stem}"
   OR NOT records STREQUAL "20" OR NOT table_outcome STREQUAL "completed" OR NOT adjustments STREQUAL "ARRAY"
   OR NOT warnings STREQUAL "ARRAY" OR NOT error STREQUAL "NULL")
  message(FATAL_ERROR "transfer --json: unexpected report\n${out}")
endif()
# Run again without --overwrite: every table is left alone, and said so.
execute_process(COMMAND ${GAVRIX} transfer --source-dir "${work}/src" --dest-dir "${work}/json" --json
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(JSON table_outcome GET "${out}" tables 0 outcome)
string(JSON records TYPE "${out}" tables 0 records)
if(NOT rc EQUAL 1 OR NOT table_outcome STREQUAL "skipped" OR NOT records STREQUAL "NULL")
  message(FATAL_ERROR "transfer --json, tables left alone: exit ${rc}\n${out}")
endif()
# A failed run names its error.
execute_process(COMMAND ${GAVRIX} transfer --source-dir "${work}/src" --dest-dir "${work}/json" --json --table nope.dbf
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(JSON outcome GET "${out}" outcome)
string(JSON error GET "${out}" error)
if(NOT rc EQUAL 1 OR NOT outcome STREQUAL "failed" OR NOT error MATCHES "^No tables found in ")
  message(FATAL_ERROR "transfer --json, failed run: exit ${rc}\n${out}${err}")
endif()

# A table refused at its opening after one that was created: the summary
# says no table was created, with one copy thread, two, and two jobs; the
# report gives each table its own outcome, and the summary to none.
if(EXISTS "${SHARED_DATA}/sources/dbf-infused-fixtures")
  foreach(run "--threads;1" "--threads;2" "--jobs;2")
    execute_process(COMMAND ${GAVRIX} transfer --source-dir "${SHARED_DATA}/sources/dbf-infused-fixtures"
                            --table cp1251.dbf --table dbase_02.dbf --dest-dir "${work}/refused" --overwrite
                            --keep-going --json ${run}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(JSON first GET "${out}" tables 0 outcome)
    string(JSON second GET "${out}" tables 1 outcome)
    string(JSON adjustments LENGTH "${out}" tables 1 adjustments)
    if(NOT rc EQUAL 1 OR NOT first STREQUAL "completed" OR NOT second STREQUAL "failed" OR NOT adjustments EQUAL 0
       OR NOT err MATCHES "Transfer ended with 1 failed table:\nTable dbase_02.dbf incomplete \\(no destination table created\\): [^\n]*dBASE II")
      message(FATAL_ERROR "transfer --keep-going ${run}: exit ${rc}\n${out}${err}")
    endif()
  endforeach()
endif()

# Two source tables that go to one destination table (names compared
# without case): the later one is refused before the first table starts,
# with a line naming both and the destination, as a failed table; with
# --keep-going the other one is transferred, on one thread or in two jobs.
file(MAKE_DIRECTORY "${work}/clash")
file(COPY "${work}/src/orders.db" DESTINATION "${work}/clash")
file(GLOB parts "${work}/src/customers.*")
foreach(part ${parts})
  get_filename_component(ext "${part}" LAST_EXT)
  file(COPY_FILE "${part}" "${work}/clash/ORDERS${ext}")
endforeach()
set(clash "The source tables '(orders.db|ORDERS.dbf)' and '(orders.db|ORDERS.dbf)' both go to the destination table '${work}/clash-dest/(orders|ORDERS)'; '(orders.db|ORDERS.dbf)' is not transferred")
foreach(run "" "--keep-going" "--keep-going;--jobs;2")
  file(REMOVE_RECURSE "${work}/clash-dest")
  execute_process(COMMAND ${GAVRIX} transfer --source-dir "${work}/clash" --dest-dir "${work}/clash-dest" --overwrite ${run}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(run STREQUAL "")
    set(expected "^${clash}\n.*Table [^ ]+ incomplete \\(no destination table created\\): ${clash}\n$")
    set(copied 0)
  else()
    set(expected "^${clash}\nBeginning transfer of table .*Transfer completed for table [^\n]*\nTransfer ended with 1 failed table:\nTable [^ ]+ incomplete \\(no destination table created\\): ${clash}\n$")
    set(copied 1)
  endif()
  file(GLOB made "${work}/clash-dest/*.dat")
  list(LENGTH made made)
  if(NOT rc EQUAL 1 OR NOT out MATCHES "${expected}" OR NOT err MATCHES "${clash}" OR NOT made EQUAL copied)
    message(FATAL_ERROR "two tables, one destination (${run}): exit ${rc}, ${made} tables made\n${out}${err}")
  endif()
endforeach()

# A read-only destination, for a user who cannot write there (root can:
# the case runs as nobody when the tests run as root).
find_program(SETPRIV setpriv)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(SETPRIV AND uid STREQUAL "0")
  file(MAKE_DIRECTORY "${work}/readonly")
  file(CHMOD "${work}/readonly" PERMISSIONS OWNER_READ OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(CHMOD "${work}" "${work}/src" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  execute_process(COMMAND ${SETPRIV} --reuid=65534 --regid=65534 --clear-groups ${GAVRIX} transfer
                  --source-dir "${work}/src" --dest-dir "${work}/readonly" --overwrite
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "Access denied to table or backup file 'customers'")
    message(FATAL_ERROR "read-only destination: exit ${rc}\n${out}${err}")
  endif()
  file(GLOB left "${work}/readonly/*")
  if(left)
    message(FATAL_ERROR "read-only destination: files left: ${left}")
  endif()
endif()
file(REMOVE_RECURSE "${work}")

# Runs the gavrix tool and compares its standard output byte for byte, as
# files (OUTPUT_VARIABLE would turn CR LF into LF).
function(expect_output expected_rc expected_out)
  execute_process(COMMAND ${GAVRIX} ${ARGN} RESULT_VARIABLE rc OUTPUT_FILE "${WORK_DIR}/out.txt" ERROR_VARIABLE err)
  file(WRITE "${WORK_DIR}/expected.txt" "${expected_out}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/out.txt" "${WORK_DIR}/expected.txt"
                  RESULT_VARIABLE differ)
  if(NOT rc EQUAL expected_rc OR differ)
    file(READ "${WORK_DIR}/out.txt" out)
    message(FATAL_ERROR "gavrix ${ARGN}: exit ${rc} (expected ${expected_rc}), output\n'${out}${err}'\nexpected\n'${expected_out}'")
  endif()
endfunction()

# tables, structure, dump and verify on tables with a field of every type,
# written by make_test_table; "damaged" has record 2 changed behind the
# engine's back.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/tables")
set(TABLES "${WORK_DIR}/tables")
foreach(args "everything" "damaged;--damage")
  execute_process(COMMAND ${MAKE_TABLE} "${TABLES}" ${args} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "make_test_table ${args}: ${err}")
  endif()
endforeach()
expect_output(0 "damaged\neverything\n" tables "${TABLES}")
expect_run(1 "" tables "${TABLES}/missing")
expect_run(0 "Table everything \\(1\\.0, ANSI Standard\\)\n.*  Amount  BCD            0      2  no\n.*Indexes\n  Primary: Id primary unique\n  ByName: Name\n"
  structure "${TABLES}" everything)
expect_run(0 "^{\"table\":\"everything\",\"version\":\"1\\.0\",\"locale\":\"ANSI Standard\",\"encrypted\":false,\"fields\":\\[{\"name\":\"Id\",\"type\":\"AutoInc\""
  structure "${TABLES}" everything --json)
expect_run(0 "{\"name\":\"Photo\",\"type\":\"Graphic\",\"size\":0,\"scale\":0,\"required\":false,\"min\":null,\"max\":null,\"default\":null,\"charcase\":\"none\",\"compression\":6,\"textindex\":false}"
  structure "${TABLES}" everything --json)
expect_run(0 "\"indexes\":\\[{\"name\":\"Primary\",\"fields\":\\[\"Id\"\\],\"descending\":\\[\\],\"expression\":null,\"primary\":true,\"unique\":true,\"nocase\":false,\"compression\":0},{\"name\":\"ByName\""
  structure "${TABLES}" everything --json)
expect_run(1 "does not exist" structure "${TABLES}" nosuch)
set(header "Id,Name,Code,Born,Notes,Photo,Active,Small,Count,Ratio,Price,Amount,Raw,Alarm,Stamp,Level,Var,Big\r\n")
set(row1 "1,\"Zoe \"\"Z\"\", Jr.\",AB,2024-02-29,\"first line\nsecond\",ffd80010,true,-5,100,0.1,12.5,1234.50,01ab00,08:30:00.500,2024-02-29 13:45:30.250,65535,cafe0000,-9000000000\r\n")
set(row2 "2,alpha,X  ,1899-12-30,,ffd80010,false,7,-1,1e+300,-3.25,-0.01,01ab00,00:00:00.000,2000-01-01 00:00:00.000,0,cafe0000,1\r\n")
set(row3 "3,mid,1234,1999-12-31,memo,ffd80010,true,0,0,-2.5,0,0.00,01ab00,23:59:59.999,1999-12-31 23:59:59.999,1,cafe0000,0\r\n")
set(row4 "4,,,,,,,,,,,,,,,,,\r\n")
expect_output(0 "${header}${row1}${row2}${row3}${row4}" dump "${TABLES}" everything)
expect_output(0 "${header}${row1}${row2}${row3}${row4}" dump "${TABLES}" everything --index Primary)
expect_output(0 "${header}${row4}${row1}${row2}${row3}" dump "${TABLES}" everything --index ByName)
expect_run(1 "^Index 'NoSuchIndex' not found; the indexes of the table 'everything' are Primary, ByName\n$"
  dump "${TABLES}" everything --index NoSuchIndex)
expect_output(0 "" verify "${TABLES}" everything)
expect_output(1 "Record 2: record hash does not match its data\n" verify "${TABLES}" damaged)
# repair: a sound table comes out with the same records, its indexes
# rebuilt, and verifies; usage errors, and a table that is not there.
expect_output(0 "Table everything repaired: 4 records (4 counted by the header, 0 recovered past the count, 0 incomplete slots left out), 2 indexes rebuilt, 0 BLOB blocks freed\n"
  repair "${TABLES}" everything)
expect_output(0 "" verify "${TABLES}" everything)
expect_output(0 "${header}${row1}${row2}${row3}${row4}" dump "${TABLES}" everything)
expect_run(2 "" repair "${TABLES}")
expect_run(2 "" repair)
expect_run(1 "nosuch" repair "${TABLES}" nosuch)
# A table fuzzing found, with keys out of order in its primary index: the
# walk in that index ends with the error, which names the index, and verify
# says where the damage is.
if(EXISTS "${SHARED_DATA}/crashers/index-cycle")
  file(COPY "${SHARED_DATA}/crashers/index-cycle/" DESTINATION "${WORK_DIR}/crasher" NO_SOURCE_PERMISSIONS
       FILES_MATCHING PATTERN "t.*")
  expect_run(1 "Gavrix Engine Error # 8965 Index page buffers corrupt in the table 't' \\(index 'Primary'\\)\n$"
    dump "${WORK_DIR}/crasher" t --index Primary)
  expect_run(1 "Index 'Primary', page 2: keys out of order at entry 3" verify "${WORK_DIR}/crasher" t)
endif()
