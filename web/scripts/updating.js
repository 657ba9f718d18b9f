import { mount } from './shared.js';

mount('更新', '正在更新，请稍候');
