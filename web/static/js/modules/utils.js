(function (window) {
  'use strict';
  // Every client module registers itself on this one namespace.
  var Lumeno = window.Lumeno = window.Lumeno || {};
  Lumeno.Utils = Lumeno.Utils || {};
  Lumeno.Constants = Lumeno.Constants || {};
})(window);
