# What a build says of itself, taken from the source alone so that the same
# source builds the same bytes:
#
#   TXF_GIT_REVISION    the commit checked out (12 hex digits), or empty
#                       when the source is not a git checkout
#   TXF_VERSION_STRING  the project version, with the revision where known:
#                       "0.2.0 (git 1a2b3c4d5e6f)"
#   TXF_BUILD_DATE      the moment the library answers as its build, in
#   TXF_BUILD_TIME      UTC: "Dec 24 2026" ("Dec  4 2026", the day padded
#                       with a blank as the C compiler's own date has it)
#                       and "09:05:00"
#
# The moment is SOURCE_DATE_EPOCH when it is set at configure time, else the
# time of the last commit, else TXF_RELEASE_EPOCH (the day of the release).
# A new commit or checkout reconfigures the build, so both stay current.

set(TXF_GIT_REVISION "")
set(txf_epoch "")
set(txf_epoch_from "the release date")
find_package(Git QUIET)
# Only a checkout whose top is this source tree: a tree unpacked inside some
# other repository must not take that one's commits.
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=12 HEAD
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE txf_revision
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE txf_rc)
  if(txf_rc EQUAL 0 AND txf_revision MATCHES "^[0-9a-f]+$")
    set(TXF_GIT_REVISION "${txf_revision}")
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE txf_commit_time
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(txf_commit_time MATCHES "^[0-9]+$")
      set(txf_epoch "${txf_commit_time}")
      set(txf_epoch_from "the last commit")
    endif()
    # HEAD changes on a checkout, its log on every commit.
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --git-path HEAD --git-path logs/HEAD
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE txf_git_files
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" txf_git_files "${txf_git_files}")
    foreach(txf_file IN LISTS txf_git_files)
      get_filename_component(txf_file "${txf_file}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
      if(EXISTS "${txf_file}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${txf_file}")
      endif()
    endforeach()
  endif()
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\", not a number of seconds since 1970")
  endif()
  set(txf_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(txf_epoch_from "SOURCE_DATE_EPOCH")
endif()
if(txf_epoch STREQUAL "")
  set(txf_epoch "${TXF_RELEASE_EPOCH}")
endif()

if(TXF_GIT_REVISION STREQUAL "")
  set(TXF_VERSION_STRING "${PROJECT_VERSION}")
else()
  set(TXF_VERSION_STRING "${PROJECT_VERSION} (git ${TXF_GIT_REVISION})")
endif()

# string(TIMESTAMP) formats the moment SOURCE_DATE_EPOCH names; the month's
# name comes from this list, whatever the locale.
set(txf_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${txf_epoch}")
string(TIMESTAMP txf_month "%m" UTC)
string(TIMESTAMP txf_day "%d" UTC)
string(TIMESTAMP txf_year "%Y" UTC)
string(TIMESTAMP TXF_BUILD_TIME "%H:%M:%S" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${txf_saved_epoch}")
math(EXPR txf_month_index "${txf_month} - 1")
set(txf_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET txf_months ${txf_month_index} txf_month_name)
string(REGEX REPLACE "^0" " " txf_day "${txf_day}")
set(TXF_BUILD_DATE "${txf_month_name} ${txf_day} ${txf_year}")
message(STATUS "txfilter ${TXF_VERSION_STRING}, build stamp ${TXF_BUILD_DATE} ${TXF_BUILD_TIME} UTC from ${txf_epoch_from}")
