//! The value model and every leaf of the value core: runtime values and their
//! payloads, growth that reports a refused reservation, the callable,
//! template and host interfaces, the builtin registry, equality, ordering and
//! sorting, keys and the ordered collections, rendering, and checked
//! arithmetic with the operator tables. Each module below is one concern;
//! this file is assembled from them.
