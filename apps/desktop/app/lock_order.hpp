#pragma once
// The one list of the session's lock order.
//
// The session (app/session.hpp) and the feature states it holds keep each changing part behind its own
// kestro::sys::Guarded mutex. A user locks one part, reads or changes it, and releases it before taking the
// next. Where two are held together they are taken in this order, and never the other way round:
//
//   1. `streaming.live_stream`, the stream's slot (the quick take's, the stream's and the iso
//      session's start checks; the iso start holds it for its whole run) or `preview.live` (a frame
//      poll with no preview running reads the scene; a restart that stores its preview looks whether a
//      quick take claimed the studio meanwhile); these two are never held together;
//   2. the studio set-up `state`;
//   3. `iso.slot`, the iso session's slot (the stream's start check, under the two above; the
//      iso session's claim, under `streaming.live_stream`), the quick take's slot
//      (`recording.live_take`: the quick take's claim, under the two above, and the busy checks
//      `RecordingState::busy`, under `state` and what of 1 the caller holds), or the settings files
//      `state` is written to (`set_capture`). The take slot is also looked at under `streaming.live_stream`
//      alone (the iso session's start check); while a slot of this level is held, nothing else of
//      the session is locked.
//
// `preview.sight` is taken alone, or under `preview.live` with nothing else: a preview stopped because
// nothing shows its picture is owed before its slot is let go, so that a stop for another reason, which
// forgets what is owed once the slot is empty, comes after it.
//
// Locks never held with another: `preview.settling`, `preview.ending`, `preview.pending_named_preview`,
// `preview.pending_start_toast`, `preview.layout_seen`, `preview.presentation`, `preview.sound_pace`,
// `iso.open_project`, `library`, `links.inbox`, `shortcuts.facility`, `updates.check`, `updates.updater`,
// `media.root`, `media.token` and `media.server`. Two are held around work of their own: `links.delivering`
// while the deep-link handler runs (which takes the sign-in's locks, one at a time), and `updates.work` for a
// whole download or install (which takes `updates.found` inside it).
// A start that finds the stream's slot stopping waits on `streaming.slot_freed` with that lock alone, which
// the wait gives up (session::lock_stream_slot_for_start); the monitor that frees the slot holds nothing
// else. No lock is held while a take waits for its first frame, while it stops, or while the preview stops or
// restarts (a preview taken out of its slot is stopped while the slot stays locked; nothing else is locked
// then). The studio catalog's lock is taken only inside the catalog's action entry and by
// `remember_capture_display`, with none of the session's held but the take slot (the start notes its
// recovery offer while it stores the take, so a stop cannot close the offer before it is written).
