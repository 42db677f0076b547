# The desktop program's widgets and jobs, on the offscreen platform.
sablewick_add_test(gui_worker SOURCES gui_worker_test.cpp gui_test_helpers.h LIBS sablewick_ui)
sablewick_add_test(gui_file_picker_row SOURCES gui_file_picker_row_test.cpp gui_test_helpers.h LIBS sablewick_ui)
sablewick_add_test(gui_encode_tab SOURCES gui_encode_tab_test.cpp gui_test_helpers.h LIBS sablewick_ui)
sablewick_add_test(gui_decode_tab SOURCES gui_decode_tab_test.cpp gui_test_helpers.h LIBS sablewick_ui)
sablewick_add_test(gui_main_window SOURCES gui_main_window_test.cpp gui_test_helpers.h LIBS sablewick_ui)
sablewick_add_test(gui_start_up SOURCES gui_start_up_test.cpp gui_test_helpers.h LIBS sablewick_ui)
sablewick_add_test(gui_encode_payload SOURCES gui_encode_payload_test.cpp gui_test_helpers.h LIBS sablewick_ui)
sablewick_add_test(gui_decode_payload SOURCES gui_decode_payload_test.cpp gui_test_helpers.h LIBS sablewick_ui)
