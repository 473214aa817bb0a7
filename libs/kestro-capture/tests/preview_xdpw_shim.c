/* LD_PRELOAD shim for xdg-desktop-portal-wlr 0.7 on a wlroots compositor that renders
 * with pixman (no GPU, no DMA-BUF). xdpw 0.7 refuses ScreenCast.Start unless the
 * screencopy frame announced a DMA-BUF format (zwlr_screencopy_frame_v1.linux_dmabuf),
 * which a pixman compositor never sends (upstream issue #289). This shim announces
 * the wl_shm format once more as a "DMA-BUF" format right after each buffer event;
 * with no zwp_linux_dmabuf_v1 global xdpw has no modifiers, so PipeWire still
 * negotiates plain shared memory (MemFd) buffers: the capture path stays wl_shm.
 * Build: gcc -shared -fPIC -O2 -o xdpw_shm_shim.so xdpw_shm_shim.c -ldl */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;
extern const char *wl_proxy_get_class(struct wl_proxy *);
extern uint32_t wl_proxy_get_version(struct wl_proxy *);

typedef void (*fn_buffer)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*fn_u)(void *, struct wl_proxy *, uint32_t);
typedef void (*fn_ready)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);
typedef void (*fn_void)(void *, struct wl_proxy *);
typedef void (*fn_damage)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*fn_dmabuf)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);

struct frame_listener { /* zwlr_screencopy_frame_v1 events, protocol order */
	fn_buffer buffer; fn_u flags; fn_ready ready; fn_void failed;
	fn_damage damage; fn_dmabuf linux_dmabuf; fn_void buffer_done;
};

static const struct frame_listener *orig; /* xdpw uses one static listener */

static uint32_t drm_from_shm(uint32_t f) {
	if (f == 0) return 0x34325241; /* AR24 */
	if (f == 1) return 0x34325258; /* XR24 */
	return f;                      /* other wl_shm codes are DRM fourccs */
}

static void w_buffer(void *d, struct wl_proxy *p, uint32_t f, uint32_t w, uint32_t h, uint32_t s) {
	if (orig->buffer) orig->buffer(d, p, f, w, h, s);
	if (wl_proxy_get_version(p) >= 3 && orig->linux_dmabuf)
		orig->linux_dmabuf(d, p, drm_from_shm(f), w, h);
}
static void w_flags(void *d, struct wl_proxy *p, uint32_t f) { if (orig->flags) orig->flags(d, p, f); }
static void w_ready(void *d, struct wl_proxy *p, uint32_t a, uint32_t b, uint32_t c) { if (orig->ready) orig->ready(d, p, a, b, c); }
static void w_failed(void *d, struct wl_proxy *p) { if (orig->failed) orig->failed(d, p); }
static void w_damage(void *d, struct wl_proxy *p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) { if (orig->damage) orig->damage(d, p, x, y, w, h); }
static void w_dmabuf(void *d, struct wl_proxy *p, uint32_t f, uint32_t w, uint32_t h) { if (orig->linux_dmabuf) orig->linux_dmabuf(d, p, f, w, h); }
static void w_buffer_done(void *d, struct wl_proxy *p) { if (orig->buffer_done) orig->buffer_done(d, p); }

static const struct frame_listener wrapped = {
	w_buffer, w_flags, w_ready, w_failed, w_damage, w_dmabuf, w_buffer_done,
};

int wl_proxy_add_listener(struct wl_proxy *p, void (**impl)(void), void *data) {
	static int (*real)(struct wl_proxy *, void (**)(void), void *);
	if (!real)
		real = (int (*)(struct wl_proxy *, void (**)(void), void *))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
	if (strcmp(wl_proxy_get_class(p), "zwlr_screencopy_frame_v1") == 0) {
		orig = (const struct frame_listener *)impl;
		return real(p, (void (**)(void))&wrapped, data);
	}
	return real(p, impl, data);
}
