/* The line loop in C: a Reader calls the library's line reader for a whole batch of lines per
 * call from Python, answering each pre-token from the response tables the binding computed, and
 * joins a long line's pieces in a block of its own. The library's functions come as addresses
 * from the ctypes object that loaded it, so both loops use the same loaded library.
 *
 * Every byte of a line that passes through the Reader's own memory is overwritten with zeros
 * before that memory is released or reused for less; the bytes and str objects it hands out are
 * Python's and cannot be wiped. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef uint32_t (*PreTokenFunction)(void);
typedef uint32_t (*ReadLineFunction)(uint32_t response, char* line, uint32_t size);

enum {
  kOk = 0,            /* ZAV_OK */
  kLineTruncated = 4, /* ZAV_LINE_TRUNCATED */
  kWindowEntries = 4096,
  kTopEntries = 256,
  kTableWords = 3 * kWindowEntries + kTopEntries,
};

/* A call through a volatile pointer is one the optimiser cannot prove dead, so the zeros are
 * written even into memory that is freed next. */
static void* (*volatile wipe_memset)(void*, int, size_t) = memset;

static void Wipe(void* data, size_t size) {
  if (data != NULL && size != 0) wipe_memset(data, 0, size);
}

typedef struct {
  PyObject_HEAD PreTokenFunction pre_token;
  ReadLineFunction read_line;
  PyObject* tables_object; /* bytes holding the four response tables */
  const uint32_t* tables;
  char* buffer;
  uint32_t size;
  Py_ssize_t batch;
  PyObject* encoding; /* str, or NULL for bytes lines */
  PyObject* errors;
  const char* encoding_name; /* their UTF-8, kept alive by the two objects */
  const char* errors_name;
  /* A long line's pieces so far. */
  char* long_line;
  size_t long_length;
  size_t long_capacity;
} Reader;

static uint32_t Response(const uint32_t* t, uint32_t p) {
  return t[p & 0xFFFu] ^ t[kWindowEntries + ((p >> 8) & 0xFFFu)] ^
         t[2 * kWindowEntries + ((p >> 16) & 0xFFFu)] ^ t[3 * kWindowEntries + (p >> 24)];
}

/* Zeros over the long line's block, which is kept for the next long line. */
static void WipeLongLine(Reader* self) {
  Wipe(self->long_line, self->long_capacity);
  self->long_length = 0;
}

/* Appends one piece; a larger block replaces the old one, which is wiped first. */
static int AppendPiece(Reader* self, const char* piece, size_t length) {
  size_t needed = self->long_length + length;
  if (needed > self->long_capacity) {
    size_t capacity = self->long_capacity < 4096 ? 4096 : self->long_capacity;
    while (capacity < needed) capacity *= 2;
    char* grown = malloc(capacity);
    if (grown == NULL) {
      PyErr_NoMemory();
      return -1;
    }
    if (self->long_length != 0) memcpy(grown, self->long_line, self->long_length);
    Wipe(self->long_line, self->long_capacity);
    free(self->long_line);
    self->long_line = grown;
    self->long_capacity = capacity;
  }
  memcpy(self->long_line + self->long_length, piece, length);
  self->long_length = needed;
  return 0;
}

static PyObject* MakeLine(Reader* self, const char* data, size_t length) {
  if (self->encoding == NULL) return PyBytes_FromStringAndSize(data, (Py_ssize_t)length);
  return PyUnicode_Decode(data, (Py_ssize_t)length, self->encoding_name, self->errors_name);
}

/* Appends up to one batch of lines to the list; returns the last code as an int. */
static PyObject* Reader_fill(Reader* self, PyObject* batch) {
  if (!PyList_Check(batch)) {
    PyErr_SetString(PyExc_TypeError, "fill() takes a list");
    return NULL;
  }
  if (self->buffer == NULL) {
    PyErr_SetString(PyExc_ValueError, "the reader is not initialised");
    return NULL;
  }
  uint32_t code = kOk;
  for (Py_ssize_t n = 0; n < self->batch; ++n) {
    code = self->read_line(Response(self->tables, self->pre_token()), self->buffer, self->size);
    if (code == kLineTruncated) {
      /* A piece fills the buffer but for its NUL. */
      if (AppendPiece(self, self->buffer, self->size - 1u) != 0) return NULL;
      code = kOk;
      continue;
    }
    if (code != kOk) break;
    size_t length = strlen(self->buffer);
    PyObject* line;
    if (self->long_length != 0) {
      if (AppendPiece(self, self->buffer, length) != 0) return NULL;
      line = MakeLine(self, self->long_line, self->long_length);
      Wipe(self->long_line, self->long_length);
      self->long_length = 0;
    } else {
      line = MakeLine(self, self->buffer, length);
    }
    if (line == NULL) return NULL;
    int appended = PyList_Append(batch, line);
    Py_DECREF(line);
    if (appended != 0) return NULL;
  }
  return PyLong_FromUnsignedLong(code);
}

static PyObject* Reader_wipe(Reader* self, PyObject* unused) {
  (void)unused;
  Wipe(self->buffer, self->size);
  WipeLongLine(self);
  Py_RETURN_NONE;
}

/* A function's address as ctypes gives it; 0 where it is not a usable one. */
static uintptr_t AddressOf(PyObject* number) {
  unsigned long long address = PyLong_AsUnsignedLongLong(number);
  if (PyErr_Occurred()) return 0;
  if (address == 0 || address > UINTPTR_MAX) {
    PyErr_SetString(PyExc_ValueError, "not a function address");
    return 0;
  }
  return (uintptr_t)address;
}

static int Reader_init(Reader* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"pre_token", "read_line", "tables", "size",
                             "batch",     "encoding",  "errors", NULL};
  PyObject *pre_token, *read_line, *tables, *encoding;
  PyObject* errors;
  unsigned long size;
  Py_ssize_t batch;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOSknOU", keywords, &pre_token, &read_line,
                                   &tables, &size, &batch, &encoding, &errors)) {
    return -1;
  }
  if (size < 2 || size > 0xFFFFFFFFul || batch < 1) {
    PyErr_SetString(PyExc_ValueError, "size must be 2 to 2**32-1 and batch at least 1");
    return -1;
  }
  if (PyBytes_GET_SIZE(tables) != (Py_ssize_t)(kTableWords * sizeof(uint32_t))) {
    PyErr_SetString(PyExc_ValueError, "the response tables have the wrong size");
    return -1;
  }
  if (encoding != Py_None && !PyUnicode_Check(encoding)) {
    PyErr_SetString(PyExc_TypeError, "encoding must be a str or None");
    return -1;
  }
  uintptr_t pre_token_address = AddressOf(pre_token);
  if (pre_token_address == 0) return -1;
  uintptr_t read_line_address = AddressOf(read_line);
  if (read_line_address == 0) return -1;
  if (self->buffer != NULL) return 0; /* initialised once */
  const char* encoding_name = encoding == Py_None ? NULL : PyUnicode_AsUTF8(encoding);
  const char* errors_name = PyUnicode_AsUTF8(errors);
  if ((encoding != Py_None && encoding_name == NULL) || errors_name == NULL) return -1;
  char* buffer = calloc(1, (size_t)size);
  if (buffer == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  self->pre_token = (PreTokenFunction)pre_token_address;
  self->read_line = (ReadLineFunction)read_line_address;
  Py_INCREF(tables);
  self->tables_object = tables;
  self->tables = (const uint32_t*)(const void*)PyBytes_AS_STRING(tables);
  self->buffer = buffer;
  self->size = (uint32_t)size;
  self->batch = batch;
  if (encoding != Py_None) {
    Py_INCREF(encoding);
    self->encoding = encoding;
  }
  Py_INCREF(errors);
  self->errors = errors;
  self->encoding_name = encoding_name;
  self->errors_name = errors_name;
  return 0;
}

static void Reader_dealloc(Reader* self) {
  Wipe(self->buffer, self->size);
  free(self->buffer);
  WipeLongLine(self);
  free(self->long_line);
  Py_XDECREF(self->tables_object);
  Py_XDECREF(self->encoding);
  Py_XDECREF(self->errors);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

static PyMethodDef reader_methods[] = {
    {"fill", (PyCFunction)Reader_fill, METH_O,
     "fill(batch) -> code: appends up to one batch of lines, returns the last result code."},
    {"wipe", (PyCFunction)Reader_wipe, METH_NOARGS,
     "wipe(): overwrites the line buffer and any pieces with zeros."},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject reader_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "zav._fastlines.Reader",
    .tp_basicsize = sizeof(Reader),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "Reader(pre_token, read_line, tables, size, batch, encoding, errors): the line loop "
        "of the library's open file in C.",
    .tp_methods = reader_methods,
    .tp_init = (initproc)Reader_init,
    .tp_new = PyType_GenericNew,
    .tp_dealloc = (destructor)Reader_dealloc,
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "zav._fastlines",
    .m_doc = "The line loop of zav's binding in C.",
    .m_size = -1,
};

PyMODINIT_FUNC PyInit__fastlines(void) {
  if (PyType_Ready(&reader_type) < 0) return NULL;
  PyObject* m = PyModule_Create(&module);
  if (m == NULL) return NULL;
  Py_INCREF(&reader_type);
  if (PyModule_AddObject(m, "Reader", (PyObject*)&reader_type) < 0) {
    Py_DECREF(&reader_type);
    Py_DECREF(m);
    return NULL;
  }
  return m;
}
