# The snapshot benchmark runs Pillow beside itself as its baseline.
find_program(OSTREL_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
target_compile_definitions(shot_bench PRIVATE
  OSTREL_PILLOW_BASELINE="${CMAKE_CURRENT_SOURCE_DIR}/pillow_baseline.py"
  OSTREL_SYSTEM_PYTHON="${OSTREL_SYSTEM_PYTHON}")
