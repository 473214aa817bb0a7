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
    studio     studio/capture_request.hpp             forbidden  # the record request sits above the studio
    camera     preview/preview_commands.hpp           forbidden  # the camera's bubble knows only the frame reply
    camera     recording/capture_commands.hpp         forbidden
    sources    preview/preview_commands.hpp           forbidden  # the source picker is below what shows a source
    sources    recording/recording_commands.hpp       forbidden
    projects   preview/preview_commands.hpp           forbidden  # the project recording stops the preview through
    projects   recording/capture_commands.hpp         forbidden  # its services
    capture_request preview/preview_commands.hpp      forbidden  # building a request starts nothing
    capture_request recording/recording_commands.hpp  forbidden
    preview    recording/capture_commands.hpp         forbidden  # the preview never reaches the take
    preview    recording/recording_commands.hpp       forbidden
    preview    studio/capture_request.hpp             forbidden
    recording  streaming/stream_commands.hpp          forbidden  # recording and preview never reach going live
    recording  system/shortcuts.hpp                   forbidden
    recording  ipc/events.hpp                         forbidden
    preview    streaming/stream_commands.hpp          forbidden
    preview    system/shortcuts.hpp                   forbidden
    preview    ipc/events.hpp                         forbidden
    system     recording/recording_commands.hpp       forbidden  # the shortcuts reach a take through services
    publish    sharing/share_commands.hpp             forbidden
    system     sharing/share_commands.hpp             forbidden
    streaming  system/shortcuts.hpp                   forbidden
    streaming  recording/recording_commands.hpp       forbidden  # going live builds its request from the studio
    streaming  studio/capture_request.hpp             allowed
    editor     library/take_files.hpp                 allowed
    recording  studio/capture_request.hpp             allowed
    recording  preview/preview_commands.hpp           allowed    # a take stops the preview
    preview    projects/session_commands.hpp          allowed    # the preview shows the open project's face
    preview    sources/source_choice.hpp              allowed
    sources    studio/studio_commands.hpp             allowed
    capture_request camera/live_bubble.hpp            allowed
    capture_request projects/session_commands.hpp     allowed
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
