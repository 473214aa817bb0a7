# Which of the application's libraries may include which (the graph in docs/architecture.md). Each row is a
# ctest test kestrova_folders/<from>_includes_<to> that builds a probe with <from>'s library and one header of
# <to>: an allowed use must build; a forbidden one must fail for want of the header.
#
#   from       header                                 use
set(kestrova_folder_edges
    app_base   app/session.hpp                        forbidden  # the small pieces know the session only by name
    session    recording/recording_commands.hpp       forbidden  # the state reaches no folder's operations
    session    app/startup.hpp                        forbidden
    library    app/startup.hpp                        forbidden  # nothing but the program reaches the root
    library    editor/take_export.hpp                 forbidden
    editor     studio/studio_commands.hpp             forbidden
    ipc        app/session.hpp                        forbidden  # the dispatcher passes the session on unopened
    ipc        recording/recording_commands.hpp       forbidden
    studio     camera/camera_commands.hpp             forbidden  # the studio set-up is below the camera's
    studio     preview/preview_commands.hpp           forbidden
    studio     recording/capture_commands.hpp         forbidden
    camera     preview/preview_commands.hpp           forbidden  # the camera's bubble knows only the frame reply
    camera     recording/capture_commands.hpp         forbidden
    live       streaming/stream_commands.hpp          forbidden  # recording and preview never reach going live
    live       system/shortcuts.hpp                   forbidden
    live       ipc/events.hpp                         forbidden
    system     recording/recording_commands.hpp       forbidden  # the shortcuts reach a take through services
    publish    sharing/share_commands.hpp             forbidden
    system     sharing/share_commands.hpp             forbidden
    streaming  system/shortcuts.hpp                   forbidden
    streaming  recording/recording_commands.hpp       allowed    # going live sets up the capture of a take
    editor     library/take_files.hpp                 allowed
    live       app/session.hpp                        allowed
    live       studio/studio_commands.hpp             allowed
    live       camera/live_bubble.hpp                 allowed
    camera     studio/studio_commands.hpp             allowed)

set(rows ${kestrova_folder_edges})
while(rows)
  list(POP_FRONT rows from header use)
  get_filename_component(folder "${header}" DIRECTORY)
  get_filename_component(stem "${header}" NAME_WE)
  set(forbidden "")
  if(use STREQUAL "forbidden")
    set(forbidden FORBIDDEN)
  endif()
  kestro_include_probe(kestrova_folders/${from}_includes_${folder}_${stem}
    TARGET kestrova_probe_${from}_${folder}_${stem} FROM kestrova_${from} HEADER "${header}" ${forbidden})
endwhile()
