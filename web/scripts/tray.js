import { mount } from './shared.js';

mount('托盘', '托盘菜单');
