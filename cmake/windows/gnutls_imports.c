/* GnuTLS's headers declare its data symbols (the allocator hooks) with
   __declspec(dllimport) on Windows, so a caller reads them through
   __imp_<name> pointers, which only a DLL's import library defines. With
   the static libgnutls.a these are the pointers: one for each hook used. */
typedef void (*ladderscope_gnutls_free_function)(void*);
extern ladderscope_gnutls_free_function gnutls_free;
ladderscope_gnutls_free_function* __imp_gnutls_free = &gnutls_free;
