# Replays the days.json fuzzer's seed corpus through its round-trip property
# with the normal compiler, as part of every test run.
add_executable(fuzz_days_json_replay ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
target_include_directories(fuzz_days_json_replay PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_link_libraries(fuzz_days_json_replay PRIVATE ostrel_core)
add_test(NAME fuzz.days_json_replay
         COMMAND fuzz_days_json_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus)
