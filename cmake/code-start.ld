/* The start-up stubs and the call stubs into shared libraries run in every
   process: they go first, next to the code cmake/code-order.txt puts at the
   start of .text, instead of after all of it where they would map one more
   64 KB step of code. Only where the sections sit changes. */
SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .plt : { *(.plt) }
} INSERT BEFORE .text;
